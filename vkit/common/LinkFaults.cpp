/*
 * Turns fault options into limits and applies them to host writes and replies. HostWrite starts
 * the clock at the first write and counts the writes it serves. Gone and BackAgain compare
 * steady-clock times with those limits. Shape counts non-empty replies and splits the chosen ones
 * into delayed pieces. Nothing in this class clears gone_ once it is set.
 */
#include "common/LinkFaults.h"

#include <algorithm>
#include <chrono>

namespace vkit {

namespace {

// An absent key keeps the field's default. A malformed value reads as min - 1, so it fails the
// range check like an out-of-range one: fragment=abc gives 0, which is below 1, and the error
// quotes the raw text.
bool Number(const DeviceSpec& spec, const char* key, long min, long max, long& value,
            std::string& error) {
    if (!spec.Has(key)) return true;
    const long v = spec.GetInt(key, min - 1);
    if (v < min || v > max) {
        error = std::string(key) + "='" + spec.Get(key) + "' is not a number from " +
                std::to_string(min) + " to " + std::to_string(max);
        return false;
    }
    value = v;
    return true;
}

}  // namespace

const std::vector<std::string>& LinkFaults::OptionKeys() {
    static const std::vector<std::string> keys = {
        "unplug_after", "unplug_ms", "replug_ms", "fragment",   "gap_ms",
        "late_ms",      "stray",     "silent",    "fault_from", "fault_count"};
    return keys;
}

bool LinkFaults::Configure(const DeviceSpec& spec, std::string& error) {
    constexpr long kDay = 24L * 3600 * 1000;
    long silent = 0;
    // Stops at the first bad option; the fields read before it keep their new values.
    if (!Number(spec, "unplug_after", 0, 1L << 30, unplugAfter_, error) ||
        !Number(spec, "unplug_ms", 0, kDay, unplugMs_, error) ||
        !Number(spec, "replug_ms", 0, kDay, replugMs_, error) ||
        !Number(spec, "fragment", 1, 1L << 20, fragment_, error) ||
        !Number(spec, "gap_ms", 0, 60000, gapMs_, error) ||
        !Number(spec, "late_ms", 0, 600000, lateMs_, error) ||
        !Number(spec, "silent", 0, 1, silent, error) ||
        !Number(spec, "fault_from", 1, 1L << 30, from_, error) ||
        !Number(spec, "fault_count", 0, 1L << 30, count_, error))
        return false;
    silent_ = silent != 0;
    if (spec.Has("stray")) {
        const std::string s = spec.GetEscaped("stray");
        if (s.empty()) {
            error = "stray= wants the bytes to send (\\xHH escapes), got nothing";
            return false;
        }
        stray_.assign(s.begin(), s.end());
    }
    // replugMs_ starts at -1, so this trips only when replug_ms= is given without an unplug
    // option.
    if (replugMs_ >= 0 && !Unplugs()) {
        error = "replug_ms= needs unplug_after= or unplug_ms=";
        return false;
    }
    return true;
}

uint64_t LinkFaults::NowMs() {
    using namespace std::chrono;
    return static_cast<uint64_t>(
        duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

bool LinkFaults::Gone(uint64_t nowMs) {
    if (!gone_ && started_ && unplugMs_ >= 0 &&
        nowMs - firstWriteMs_ >= static_cast<uint64_t>(unplugMs_)) {
        gone_ = true;
        // This is the scheduled moment, not when it is noticed: unplug_ms=500 with a first write
        // at 1000, checked at 1700, gives 1500, and replug_ms counts from there.
        goneAtMs_ = firstWriteMs_ + static_cast<uint64_t>(unplugMs_);
    }
    return gone_;
}

bool LinkFaults::HostWrite(uint64_t nowMs) {
    if (!started_) {
        started_ = true;
        firstWriteMs_ = nowMs;
    }
    if (Gone(nowMs)) return false;
    // With unplug_after=3, writes one to three are served and the fourth vanishes the device;
    // unplug_after=0 fails the very first write.
    if (unplugAfter_ >= 0 && writes_ >= unplugAfter_) {
        gone_ = true;
        goneAtMs_ = nowMs;
        return false;
    }
    ++writes_;
    return true;
}

bool LinkFaults::BackAgain(uint64_t nowMs) const {
    return gone_ && replugMs_ >= 0 && nowMs - goneAtMs_ >= static_cast<uint64_t>(replugMs_);
}

std::vector<LinkFaults::Piece> LinkFaults::Shape(const Bytes& reply) {
    std::vector<Piece> pieces;
    if (reply.empty()) return pieces;
    // Empty replies are not counted. fault_from=2 fault_count=3 shapes replies 2, 3 and 4.
    const long n = ++replies_;
    const bool hit = n >= from_ && (count_ < 0 || n < from_ + count_);
    if (!hit) {
        pieces.push_back({reply, 0});
        return pieces;
    }
    if (silent_) return pieces;
    Bytes all = stray_;
    all.insert(all.end(), reply.begin(), reply.end());
    // Stray bytes lead and are split along with the reply: one stray byte, a 5-byte reply,
    // fragment=2, late_ms=100 and the default 20 ms gap give three 2-byte pieces at 100, 120 and
    // 140 ms. A fragment of 0 keeps everything in one piece.
    const size_t step = fragment_ > 0 ? static_cast<size_t>(fragment_) : all.size();
    uint32_t delay = static_cast<uint32_t>(lateMs_);
    for (size_t at = 0; at < all.size(); at += step) {
        const size_t end = std::min(all.size(), at + step);
        pieces.push_back({Bytes(all.begin() + static_cast<std::ptrdiff_t>(at),
                                all.begin() + static_cast<std::ptrdiff_t>(end)),
                          delay});
        delay += static_cast<uint32_t>(gapMs_);
    }
    return pieces;
}

}  // namespace vkit
