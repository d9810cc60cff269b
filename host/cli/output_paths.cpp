/*
 * Looks for outputs of a run that would overwrite an input or each other, comparing names and file
 * identities without writing anything. findOutputClash first indexes the inputs by comparablePath
 * text and by fileIdentity, then checks each output against both indexes and against the outputs
 * before it. The text also works for outputs that do not exist yet; the identity finds an existing
 * file under another name.
 */
#include "output_paths.h"

#include "tool_path.h"
#include "windows_api.h"

#include <map>
#include <utility>

#ifndef _WIN32
#include <sys/stat.h>
#endif

namespace qvcli {

std::string comparablePath(const fs::path& path) {
    std::error_code ec;
    fs::path resolved = fs::weakly_canonical(fs::absolute(path, ec), ec);
    // The fallback works on the text alone, so links stay unresolved here.
    if (ec)
        resolved = fs::absolute(path, ec).lexically_normal();
#ifdef _WIN32
    // Upper-cased in place by length. The loop stops at three characters so that "C:\" keeps its
    // separator: "C:" alone means the drive's current folder.
    std::wstring wide = resolved.native();
    if (!wide.empty())
        CharUpperBuffW(wide.data(), DWORD(wide.size()));
    // "C:\a\" and "C:\a" are one folder; a trailing separator says nothing of the name.
    while (wide.size() > 3 && (wide.back() == L'\\' || wide.back() == L'/'))
        wide.pop_back();
    return fromPath(fs::path(wide));
#else
    // A lone "/" is the root and must not be stripped to an empty text.
    std::string text = resolved.native();
    while (text.size() > 1 && text.back() == '/')
        text.pop_back();
    return text;
#endif
}

FileIdentity fileIdentity(const fs::path& path) {
    FileIdentity id;
#ifdef _WIN32
    // No access asked: the identity of a file another program holds open can still be read.
    const HANDLE h =
        CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE)
        return id;
    BY_HANDLE_FILE_INFORMATION info;
    if (GetFileInformationByHandle(h, &info)) {
        id.known = true;
        id.device = info.dwVolumeSerialNumber;
        // Widened before the shift, since shifting a 32-bit value by 32 is undefined; high 1 and
        // low 2 give 0x100000002.
        id.file = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    }
    CloseHandle(h);
#else
    struct stat info {};
    if (stat(path.c_str(), &info) == 0) {
        id.known = true;
        id.device = static_cast<unsigned long long>(info.st_dev);
        id.file = static_cast<unsigned long long>(info.st_ino);
    }
#endif
    return id;
}

bool sameFile(const FileIdentity& a, const FileIdentity& b) {
    // Without the known tests, two missing files would match, both being 0 and 0.
    return a.known && b.known && a.device == b.device && a.file == b.file;
}

std::string findOutputClash(const std::vector<PathJob>& jobs) {
    using Identity = std::pair<unsigned long long, unsigned long long>;
    std::map<std::string, std::size_t> inputPaths;
    std::map<Identity, std::size_t> inputFiles;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        // emplace keeps the first job of a repeated input, so inputs may repeat and a clash names
        // the earliest.
        inputPaths.emplace(comparablePath(jobs[i].in), i);
        if (const FileIdentity id = fileIdentity(jobs[i].in); id.known)
            inputFiles.emplace(Identity{id.device, id.file}, i);
    }
    const auto replaces = [&](std::size_t output, std::size_t input) {
        const std::string self =
            input == output ? "its own input" : "the input " + jobs[input].inName;
        return jobs[output].inName + ": the output " + jobs[output].outName + " is " + self +
               "; writing it would replace that file: choose another output name";
    };
    std::map<std::string, std::size_t> outputs;
    for (std::size_t i = 0; i < jobs.size(); ++i) {
        if (jobs[i].out.empty())
            continue;
        const std::string out = comparablePath(jobs[i].out);
        if (const auto in = inputPaths.find(out); in != inputPaths.end())
            return replaces(i, in->second);
        // Only an output that already exists has an identity; this catches a hard link to an
        // input, whose path text differs.
        if (const FileIdentity id = fileIdentity(jobs[i].out); id.known)
            if (const auto in = inputFiles.find({id.device, id.file}); in != inputFiles.end())
                return replaces(i, in->second);
        // When the text is taken, emplace returns the earlier entry: if jobs 0 and 2 share an
        // output, it->second is 0 at i = 2.
        const auto [it, fresh] = outputs.emplace(out, i);
        if (!fresh)
            return jobs[it->second].inName + " and " + jobs[i].inName + " would both write " +
                   jobs[i].outName + "; convert them in separate runs";
    }
    return std::string();
}

} // namespace qvcli
