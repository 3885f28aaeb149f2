// files.hpp - the files the tool reads (card images, key lists) and writes
// (dumps). Every read is bounded and refuses what is not a regular file
// (a directory, /dev/zero, a pipe) before reading a byte; every write goes
// to a temporary file beside the target, renamed over it once complete, so
// that a failed dump never leaves half an image behind.
#pragma once

#include "hex.hpp"

#include <span>
#include <string>
#include <string_view>

namespace corvex::tool {

// The whole of a regular file of at most `limit` bytes. Throws UsageError
// naming `what` and the path: missing, a directory, not a regular file,
// unreadable, or larger than `limit`.
Bytes read_bounded_file(std::string_view what, const std::string &path,
                        std::size_t limit);

class AtomicFile {
  public:
    // Checks now, before any card is touched, that `path` can take the
    // file: it is a regular file or does not exist yet, and its directory
    // takes a new file. The temporary (mode 0600: images hold keys) is
    // created at once. Throws UsageError saying what is wrong.
    AtomicFile(std::string_view what, std::string path);
    // Removes the temporary unless committed.
    ~AtomicFile();
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    // Writes `bytes`, syncs them and renames the temporary over the path.
    // Throws ReaderFailure (exit status 1) when the disk refuses.
    void commit(std::span<const std::uint8_t> bytes);

    const std::string &path() const { return path_; }

  private:
    std::string what_;
    std::string path_;
    std::string temporary_;
    int fd_ = -1;
};

} // namespace corvex::tool
