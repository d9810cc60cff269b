set(part_sources
    heap.cpp
    test_seams.cpp
    thread_budget.cpp
)
