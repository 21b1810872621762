/* The floor for the hook relay: one connect and one write of a request line to a
 * Unix socket, nothing else. Also a listener that accepts and drains connections.
 *   minimal_hook_client send PATH   (reads the payload from standard input)
 *   minimal_hook_client listen PATH */
#include <stdio.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

static int address(const char* path, struct sockaddr_un* out) {
    memset(out, 0, sizeof *out);
    out->sun_family = AF_UNIX;
    if (strlen(path) >= sizeof out->sun_path) return -1;
    strcpy(out->sun_path, path);
    return 0;
}

int main(int argc, char** argv) {
    struct sockaddr_un addr;
    if (argc != 3 || address(argv[2], &addr) != 0) return 2;
    if (strcmp(argv[1], "listen") == 0) {
        int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        unlink(argv[2]);
        if (bind(server, (struct sockaddr*)&addr, sizeof addr) != 0 || listen(server, 16) != 0) return 1;
        char buffer[65536];
        for (;;) {
            int fd = accept(server, NULL, NULL);
            if (fd < 0) continue;
            while (read(fd, buffer, sizeof buffer) > 0) {}
            close(fd);
        }
    }
    static char line[1 << 20];
    size_t used = 0;
    ssize_t n;
    while (used < sizeof line - 1 && (n = read(0, line + used, sizeof line - 1 - used)) > 0) used += (size_t)n;
    line[used++] = '\n';
    int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (connect(fd, (struct sockaddr*)&addr, sizeof addr) != 0) return 1;
    size_t sent = 0;
    while (sent < used && (n = send(fd, line + sent, used - sent, MSG_NOSIGNAL)) > 0) sent += (size_t)n;
    close(fd);
    return 0;
}
