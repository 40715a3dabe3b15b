/*
 * Turns raw output chunks into lines: ingest() collects bytes up to a line feed, each line is
 * decoded and fed to the current digest, and text the digest hands back is appended to the error
 * file. rotate() turns the current digest into the previous one, and render() reads either. One
 * mutex guards both digests and the unfinished line.
 */
#include "Daemon/SingboxLogStream.hpp"

#include "Daemon/Platform/PrivateFile.hpp"

#include <unicode/unistr.h>

namespace nimbra::daemon {

namespace {

// Invalid UTF-8 becomes U+FFFD instead of stopping the capture.
std::string decodeUtf8(std::string_view bytes) {
    std::string out;
    icu::UnicodeString::fromUTF8(icu::StringPiece(bytes.data(), static_cast<int32_t>(bytes.size())))
        .toUTF8String(out);
    return out;
}

}  // namespace

SingboxLogStream::SingboxLogStream(std::filesystem::path errorFile)
    : current_(Clock::now(), false), errorFile_(std::move(errorFile)) {}

void SingboxLogStream::ingest(std::string_view chunk) {
    if (chunk.empty()) return;
    std::lock_guard guard(lock_);
    partial_.append(chunk);
    std::size_t start = 0;
    // With "ab\ncd" held, this feeds "ab" and leaves start at 3; the erase below then keeps "cd"
    // for the next chunk.
    for (std::size_t end; (end = partial_.find('\n', start)) != std::string::npos; start = end + 1)
        feedLocked(std::string_view(partial_).substr(start, end - start));
    partial_.erase(0, start);
    // Bounds the buffer: output without a line feed is fed as a line of its own once more than
    // 65536 bytes are held.
    if (partial_.size() > maxPartial) flushPartialLocked();
}

void SingboxLogStream::flushPartialLocked() {
    if (partial_.empty()) return;
    std::string rest;
    rest.swap(partial_);
    feedLocked(rest);
}

void SingboxLogStream::feedLocked(std::string_view bytes) {
    if (auto text = current_.feed(decodeUtf8(bytes), Clock::now())) appendToFile(*text);
}

void SingboxLogStream::appendToFile(const std::string& line) {
    platform::appendPrivate(errorFile_, line + "\n");
}

void SingboxLogStream::rotate(bool keepInfoCoreLines) {
    std::lock_guard guard(lock_);
    // Flushed first, so an unfinished line is counted to the run that wrote it.
    flushPartialLocked();
    // An empty run never replaces the previous one.
    if (!current_.isEmpty()) previous_ = std::move(current_);
    current_ = CoreDigest(Clock::now(), keepInfoCoreLines);
}

void SingboxLogStream::clear() {
    std::lock_guard guard(lock_);
    current_ = CoreDigest(Clock::now(), current_.keepInfoCoreLines);
    previous_.reset();
    partial_.clear();
}

std::vector<std::string> SingboxLogStream::render(bool previous, bool running, std::size_t count) {
    std::lock_guard guard(lock_);
    const CoreDigest* digest = previous ? (previous_ ? &*previous_ : nullptr) : &current_;
    if (!digest || digest->isEmpty()) return {};
    const char* title = previous ? "previous run" : running ? "current run" : "last run";
    auto lines = digest->render(title, Clock::now());
    // Ten lines with a count of 4 give the title, a note of 7 lines not shown and the last 2. A
    // count below 3 has no room for that, so it returns everything.
    if (count < 3 || lines.size() <= count) return lines;
    std::vector<std::string> out;
    out.push_back(lines.front());
    out.push_back("(" + std::to_string(lines.size() - count + 1) + " earlier lines not shown)");
    out.insert(out.end(), lines.end() - static_cast<std::ptrdiff_t>(count - 2), lines.end());
    return out;
}

std::vector<std::string> SingboxLogStream::coreTailLocked(std::size_t n) const {
    return current_.coreTail(n);
}

}  // namespace nimbra::daemon
