/*
 * Encodes frames, writes them in full, and reassembles incoming bytes into frames by their
 * five-byte header.
 */
#include "Wire.h"

#include <cerrno>
#include <unistd.h>

namespace harbolink::helper {

std::string frame(Kind kind, std::string_view payload)
{
    const auto size = static_cast<std::uint32_t>(payload.size());
    std::string bytes;
    bytes.reserve(headerSize + payload.size());
    bytes += static_cast<char>(kind);
    // The length goes out most significant byte first: a payload of 300 bytes gives 00 00 01 2C.
    for (int shift = 24; shift >= 0; shift -= 8) {
        bytes += static_cast<char>((size >> shift) & 0xff);
    }
    bytes += payload;
    return bytes;
}

bool writeAll(int fd, std::string_view data)
{
    // A short write resumes where it stopped. A write of zero bytes counts as failure, so the loop
    // cannot spin.
    for (std::size_t done = 0; done < data.size();) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        done += std::size_t(n);
    }
    return true;
}

bool FrameReader::next(Kind &kind, std::string &payload)
{
    if (broken || buffer.size() < headerSize) {
        return false;
    }
    std::uint32_t size = 0;
    for (std::size_t i = 1; i < headerSize; ++i) {
        size = (size << 8) | static_cast<unsigned char>(buffer[i]);
    }
    // An oversized length marks the reader broken for good and drops its buffer, so every later
    // call returns false.
    if (size > maxPayload) {
        broken = true;
        buffer.clear();
        return false;
    }
    // An incomplete frame stays in the buffer until add supplies the rest.
    if (buffer.size() < headerSize + size) {
        return false;
    }
    kind = static_cast<Kind>(buffer[0]);
    payload.assign(buffer, headerSize, size);
    // Only the consumed frame is removed, so a later frame already buffered is returned by the
    // next call.
    buffer.erase(0, headerSize + size);
    return true;
}

} // namespace harbolink::helper
