// files.cpp - bounded reads and atomic writes.
#include "files.hpp"

#include "session.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace corvex::tool {

namespace {

std::string failed(std::string_view what, const std::string &path,
                   const std::string &why) {
    return std::string(what) + ": " + path + ": " + why;
}

// Splits at the last slash: "out/card.bin" gives "out", "/card.bin" gives "/", and a bare
// "card.bin" gives ".", so the result can always be followed by a slash and a new name.
std::string directory_of(const std::string &path) {
    auto slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string base_of(const std::string &path) {
    auto slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

} // namespace

Bytes read_bounded_file(std::string_view what, const std::string &path,
                        std::size_t limit) {
    if (path.empty())
        throw UsageError(std::string(what) + ": an empty file name");
    // Non-blocking, so that a pipe without a writer cannot hold the open.
    int fd = open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        throw UsageError(failed(what, path, std::strerror(errno)));
    struct stat st {};
    // The descriptor is tested, not the path, so the file that passes is the one read below. If
    // fstat itself fails, st is still all zero and the message is "not a regular file".
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        throw UsageError(failed(what, path,
                                S_ISDIR(st.st_mode) ? "a directory, not a file"
                                                    : "not a regular file"));
    }
    // The size stat reports is not trusted (files under /proc report 0):
    // one byte past the limit is enough to know the file is too large.
    Bytes bytes(limit + 1);
    std::size_t got = 0;
    while (got < bytes.size()) {
        ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            // The reason is put into words before close, which may overwrite errno.
            std::string why =
                std::string("cannot read: ") + std::strerror(errno);
            close(fd);
            throw UsageError(failed(what, path, why));
        }
        if (n == 0)
            break;
        got += static_cast<std::size_t>(n);
    }
    close(fd);
    // With a limit of 1024 the buffer holds 1025 bytes. A file of exactly 1024 ends with got at
    // 1024 and passes; a larger one fills the buffer, stops the loop and is refused without its
    // rest being read.
    if (got > limit)
        throw UsageError(failed(
            what, path, "larger than " + std::to_string(limit) + " bytes"));
    bytes.resize(got);
    return bytes;
}

AtomicFile::AtomicFile(std::string_view what, std::string path)
    : what_(what), path_(std::move(path)) {
    if (path_.empty())
        throw UsageError(what_ + ": an empty file name");
    struct stat st {};
    // A failing stat is no error here, since the target may not exist yet; a missing directory
    // shows up when the temporary is created.
    if (stat(path_.c_str(), &st) == 0 && !S_ISREG(st.st_mode))
        throw UsageError(failed(what_, path_,
                                S_ISDIR(st.st_mode)
                                    ? "a directory, not a file"
                                    : "exists and is not a regular file"));
    // The temporary shares the target's directory because rename cannot cross file systems.
    // mkostemp replaces the XXXXXX in place, so temporary_ then holds the real name.
    temporary_ = directory_of(path_) + "/." + base_of(path_) + ".XXXXXX";
    fd_ = mkostemp(temporary_.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw UsageError(failed(what_, path_,
                                std::string("cannot create a file there: ") +
                                    std::strerror(errno)));
}

AtomicFile::~AtomicFile() {
    // An open fd_ means the temporary is still ours to remove. A write error in commit leaves it
    // open and relies on this cleanup.
    if (fd_ >= 0) {
        close(fd_);
        unlink(temporary_.c_str());
    }
}

void AtomicFile::commit(std::span<const std::uint8_t> bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            throw ReaderFailure(
                failed(what_, path_,
                       std::string("cannot write: ") + std::strerror(errno)));
        done += static_cast<std::size_t>(n);
    }
    bool synced = fsync(fd_) == 0;
    // errno is saved because close runs even after a failed sync and may change it.
    int sync_error = errno;
    bool closed = close(fd_) == 0;
    if (!synced || !closed) {
        std::string why = std::string("cannot write: ") +
                          std::strerror(synced ? errno : sync_error);
        // Already closed, so the destructor must not close the number again; the temporary is
        // therefore removed here.
        fd_ = -1;
        unlink(temporary_.c_str());
        throw ReaderFailure(failed(what_, path_, why));
    }
    // From here the destructor does nothing, so a failed rename has to unlink the temporary
    // itself. An object can be committed only once.
    fd_ = -1;
    if (rename(temporary_.c_str(), path_.c_str()) != 0) {
        std::string why = std::string("cannot write: ") + std::strerror(errno);
        unlink(temporary_.c_str());
        throw ReaderFailure(failed(what_, path_, why));
    }
}

} // namespace corvex::tool
