/*
 * Reads a folder's status, creates the folder when nothing stands there, and passes the status
 * through a chain of refusals. Each failure comes back as a value with a kind, an error number and
 * a text; a std::system_error from creating the folder is caught and turned into the same form.
 */
#include "Platform/Files/PrivateFolder.h"

#include "Platform/Files/FileIO.h"

#include <cerrno>
#include <cstring>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace veviva::privatefolder {

namespace {

Problem problem(Problem::Kind kind, int error, std::string description) {
    return Problem{.kind = kind, .error = error, .description = std::move(description)};
}

Problem systemProblem(Problem::Kind kind, int error) { return problem(kind, error, std::strerror(error)); }

}  // namespace

std::optional<Problem> prepare(const std::filesystem::path& folder) {
    if (folder.empty()) return systemProblem(Problem::Kind::cannotRead, ENOENT);
    struct stat st {};
    // lstat rather than stat, so a symbolic link is seen as itself and not as the folder it names.
    if (::lstat(folder.c_str(), &st) != 0) {
        if (errno != ENOENT) return systemProblem(Problem::Kind::cannotRead, errno);
        try {
            fileio::createFolders(folder, 0700);
        } catch (const std::system_error& error) {
            return systemProblem(Problem::Kind::cannotCreate, error.code().value());
        }
        // The checks below need the status of what stands there now, so it is read again after
        // creation.
        if (::lstat(folder.c_str(), &st) != 0) return systemProblem(Problem::Kind::cannotRead, errno);
    }
    const std::string name = folder.string();
    if (S_ISLNK(st.st_mode))
        return problem(Problem::Kind::link, ELOOP, "配置目录 " + name + " 是一个符号链接，Zadadizu 不使用它。");
    if (!S_ISDIR(st.st_mode)) return problem(Problem::Kind::notFolder, ENOTDIR, name + " 不是文件夹。");
    if (st.st_uid != ::geteuid()) return problem(Problem::Kind::otherOwner, EPERM, "配置目录 " + name + " 属于其他用户。");
    // 0755 passes; 0775 has the group's write bit and is refused.
    if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
        return problem(Problem::Kind::writableByOthers, EPERM,
                       "配置目录 " + name + " 可以被其他用户写入。请运行 chmod go-w 后重新打开 Zadadizu。");
    return std::nullopt;
}

}  // namespace veviva::privatefolder
