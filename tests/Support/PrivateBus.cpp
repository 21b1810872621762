/*
 * Runs a D-Bus daemon as a child process for as long as the object lives, with the pid from the
 * spawn linking constructor and destructor.
 */
#include "tests/Support/PrivateBus.h"

#include "Platform/Process/ChildProcess.h"

namespace testsupport {

namespace {
const std::filesystem::path busDaemonProgram = "/usr/bin/dbus-daemon";
}

bool PrivateBus::installed() { return std::filesystem::exists(busDaemonProgram); }

PrivateBus::PrivateBus(const std::filesystem::path& folder) : address_("unix:path=" + (folder / "bus").string()) {
    // `--nofork` keeps the daemon in the spawned process; if it forked away, `pid_` would name a
    // parent that had already exited.
    pid_ =
        veviva::ChildProcess::spawn({.executable = busDaemonProgram,
                                     .arguments = {busDaemonProgram.string(), "--config-file=/usr/share/dbus-1/session.conf",
                                                   "--address=" + address_, "--nofork", "--nopidfile"},
                                     .nullInput = true});
}

PrivateBus::~PrivateBus() {
    if (pid_ > 0) veviva::ChildProcess::stop(pid_, 1.0);
}

}  // namespace testsupport
