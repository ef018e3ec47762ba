/*
 * Decides between UTF-8 and 8-bit text by reading the stream once in chunks, then places it so
 * that the caller can read the text itself. A sequence split by a chunk's edge is carried over and
 * checked together with the next chunk. The saving side tries 8-bit text first and turns to marked
 * UTF-8 when that fails.
 */
#include "script/SetupEncoding.h"

#include "text/Latin1.h"
#include "text/Utf8.h"

#include <algorithm>
#include <array>

namespace {

constexpr char kEndOfFileMark = 0x1A;

// How many bytes at the end of bytes start a UTF-8 sequence that the next read
// may complete: they wait for it rather than fail.
std::size_t UnfinishedTail(std::string_view bytes) {
    for (std::size_t back = 1; back <= std::min<std::size_t>(3, bytes.size()); ++back) {
        const auto byte = static_cast<unsigned char>(bytes[bytes.size() - back]);
        if (byte < 0x80) return 0;
        if (byte >= 0xC0) {
            const std::size_t length = byte >= 0xF0 ? 4 : byte >= 0xE0 ? 3 : 2;
            // With E2 82 at the end, the lead byte needs 3 bytes and has 2, so 2 wait; with C3 A9
            // the sequence is complete and 0 wait.
            return length > back ? back : 0;
        }
    }
    // Three continuation bytes end a complete four-byte sequence or are malformed; waiting helps
    // neither.
    return 0;
}

}  // namespace

bool SetupEncoding::ReadsAsUtf8(std::FILE* file) {
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    std::array<char, 64 * 1024> chunk{};
    const std::size_t markSize = kUtf8ByteOrderMark.size();
    if (std::fread(chunk.data(), 1, markSize, file) == markSize &&
        std::string_view(chunk.data(), markSize) == kUtf8ByteOrderMark)
        return std::fseek(file, static_cast<long>(markSize), SEEK_SET) == 0;
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;

    std::string pending;  // bytes not checked yet: a sequence the next read may finish
    bool multiByte = false, wellFormed = true, ended = false;
    while (wellFormed && !ended) {
        const std::size_t size = std::fread(chunk.data(), 1, chunk.size(), file);
        if (size == 0) break;
        std::string_view read(chunk.data(), size);
        if (const std::size_t mark = read.find(kEndOfFileMark); mark != std::string_view::npos) {
            read = read.substr(0, mark);
            ended = true;
        }
        pending.append(read);
        // After the end mark no more bytes will come, so nothing is held back and a sequence cut
        // short there fails the check.
        const std::size_t checked = pending.size() - (ended ? 0 : UnfinishedTail(pending));
        const std::string_view part(pending.data(), checked);
        multiByte = multiByte ||
                    std::any_of(part.begin(), part.end(), [](char c) { return (c & 0x80) != 0; });
        wellFormed = IsWellFormedUtf8(part);
        pending.erase(0, checked);
    }
    wellFormed = wellFormed && !std::ferror(file) && IsWellFormedUtf8(pending);
    std::clearerr(file);
    if (std::fseek(file, 0, SEEK_SET) != 0) return false;
    return wellFormed && multiByte;
}

std::string SetupEncoding::Encode(std::wstring_view text) {
    std::string bytes;
    if (ToLatin1(text, bytes)) return bytes;
    // Assigning replaces whatever the failed conversion may have left in bytes.
    bytes.assign(kUtf8ByteOrderMark);
    AppendUtf8(text, bytes);
    return bytes;
}
