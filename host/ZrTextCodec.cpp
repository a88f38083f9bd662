/*
 * Converts text between character sets through one iconv descriptor per codec, and scans raw bytes
 * without it to find where UTF-8 breaks or how much fits a byte limit. A conversion needs a
 * successful Open or OpenByName first. Convert then records how and where it ended, which Stopped
 * and StoppedAt report until the next Convert. Descriptor and stop state are changed without
 * locking, so one codec must not convert on two threads at once; the static scans keep no state
 * and share the sequence helpers.
 */
#include "ZrTextCodec.h"

#include <langinfo.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <iconv.h>

namespace ZRK {

namespace {

// iconv_open reports failure with this same value, so a failed open leaves a Converter closed
// without a separate flag.
const iconv_t kNoConverter = reinterpret_cast<iconv_t>(-1);

class Converter {
public:
    Converter() = default;
    ~Converter() { Release(); }
    Converter(const Converter&) = delete;
    Converter& operator=(const Converter&) = delete;

    void Reset(iconv_t handle) {
        Release();
        handle_ = handle;
    }
    bool IsOpen() const { return handle_ != kNoConverter; }
    iconv_t Get() const { return handle_; }

private:
    void Release() {
        if (IsOpen()) iconv_close(handle_);
        // Cleared after closing, so that the destructor cannot close the same descriptor again.
        handle_ = kNoConverter;
    }

    iconv_t handle_ = kNoConverter;
};

bool IsContinuation(unsigned char c) { return c >= 0x80 && c <= 0xBF; }

// Real steps are at least 1, so 0 is free as a marker; a caller must test for it before adding it,
// or its loop would stand still.
constexpr std::size_t kCutOff = 0;  // a character the end of the text cuts short

// Length of the UTF-8 character at text[i]: 1 for a byte that starts no
// well-formed sequence (invalid bytes count singly), kCutOff for a sound
// start that the text ends before completing.
std::size_t Utf8SequenceAt(const unsigned char* text, std::size_t length, std::size_t i) {
    const unsigned char lead = text[i];
    std::size_t need;
    unsigned char low = 0x80, high = 0xBF;  // allowed range of the second byte
    if (lead < 0x80) return 1;
    // C0 and C1 could only start overlong two-byte forms, so they fall through to the single-byte
    // case.
    if (lead >= 0xC2 && lead <= 0xDF) {
        need = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        need = 3;
        // E0 followed by less than A0 would be overlong, and ED followed by more than 9F would be
        // a surrogate.
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        need = 4;
        // F0 followed by less than 90 would be overlong, and F4 followed by more than 8F would
        // pass U+10FFFF.
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 1;
    }
    // Bytes that are there are checked before the end counts as a cut: E4 B8 at the end gives
    // kCutOff, but E4 41 gives 1.
    const std::size_t present = std::min(need, length - i);
    if (present > 1 && (text[i + 1] < low || text[i + 1] > high)) return 1;
    for (std::size_t k = 2; k < present; ++k)
        if (!IsContinuation(text[i + k])) return 1;
    return present == need ? need : kCutOff;
}

bool IsDigit(unsigned char c) { return c >= '0' && c <= '9'; }
bool IsGbLead(unsigned char c) { return c >= 0x81 && c <= 0xFE; }

std::size_t Gb2312SequenceAt(const unsigned char* text, std::size_t length, std::size_t i) {
    if (!IsGbLead(text[i])) return 1;
    if (i + 1 >= length) return kCutOff;
    const unsigned char trail = text[i + 1];
    // Digits lie below 0x40, the lowest two-byte trail, so the second byte alone tells the two
    // forms apart.
    if (IsDigit(trail)) {
        // GB18030's four bytes: lead, digit, lead, digit.
        if (i + 3 >= length) return kCutOff;
        return IsGbLead(text[i + 2]) && IsDigit(text[i + 3]) ? 4 : 1;
    }
    return trail >= 0x40 && trail <= 0xFE && trail != 0x7F ? 2 : 1;
}

}  // namespace

struct ZrTextCodec::Impl {
    Converter converter;
    Stop stopped = NotConverting;
    std::size_t stoppedAt = 0;
};

ZrTextCodec::ZrTextCodec() : impl_(std::make_unique<Impl>()) {}

ZrTextCodec::~ZrTextCodec() = default;

unsigned char ZrTextCodec::Open(int to, int from) {
    // Closed before the names are looked up, so an unknown code leaves no earlier pair in use.
    impl_->converter.Reset(kNoConverter);
    const std::string toName = CharsetName(to);
    const std::string fromName = CharsetName(from);
    if (toName.empty() || fromName.empty()) return 0;
    return OpenByName(toName.c_str(), fromName.c_str());
}

unsigned char ZrTextCodec::OpenByName(const char* to, const char* from) {
    impl_->converter.Reset(kNoConverter);
    if (!to || !from || !*to || !*from) return 0;
    impl_->converter.Reset(iconv_open(to, from));
    return impl_->converter.IsOpen() ? 1 : 0;
}

ZrTextCodec::Stop ZrTextCodec::Stopped() const { return impl_->stopped; }

std::size_t ZrTextCodec::StoppedAt() const { return impl_->stoppedAt; }

// The text must not point into out, which is cleared before any byte is read. A null text of
// length 0 converts to an empty result.
unsigned char ZrTextCodec::Convert(TAVO::TavoString& out, const char* text, std::size_t length) {
    std::string& result = out.Str();
    result.clear();
    impl_->stopped = NotConverting;
    impl_->stoppedAt = 0;
    if (!impl_->converter.IsOpen() || (!text && length > 0)) return 0;
    const iconv_t cd = impl_->converter.Get();
    iconv(cd, nullptr, nullptr, nullptr, nullptr);  // a failed earlier call may leave shift state

    char* in = const_cast<char*>(text);
    std::size_t inLeft = length;
    std::size_t used = 0;
    // Sized for the input and grown by what is left, so a large document
    // does not end up in a buffer twice its converted size.
    result.resize(length + 64);
    bool flushing = false;
    for (;;) {
        // Taken afresh each round, because growing result may move its storage.
        char* outPtr = &result[used];
        std::size_t outLeft = result.size() - used;
        const std::size_t rc = flushing ? iconv(cd, nullptr, nullptr, &outPtr, &outLeft)
                                        : iconv(cd, &in, &inLeft, &outPtr, &outLeft);
        const int error = rc == static_cast<std::size_t>(-1) ? errno : 0;
        used = result.size() - outLeft;
        if (error == E2BIG) {
            // iconv has advanced in and inLeft, so the next round resumes there. For 1000 Latin1
            // bytes above 0x7F going to UTF-8, the first 1064 bytes take 532 characters; the 468
            // left add 468 + 234 + 64 = 766. The constant 64 still gives room while flushing, when
            // inLeft is 0.
            result.resize(result.size() + inLeft + inLeft / 2 + 64);
            continue;
        }
        if (error != 0) {
            result.resize(used);
            impl_->stopped = error == EINVAL ? Incomplete : Invalid;
            // iconv leaves its input at the start of the sequence it refused, so this is that
            // sequence's offset.
            impl_->stoppedAt = length - inLeft;
            return 0;
        }
        if (flushing) break;
        flushing = true;  // emits any closing shift sequence
    }
    result.resize(used);
    impl_->stopped = Complete;
    impl_->stoppedAt = length;
    return 1;
}

void ZrTextCodec::Close() { impl_->converter.Reset(kNoConverter); }

std::string ZrTextCodec::CharsetName(int charset) {
    switch (charset) {
        case TAVO::TavoString::UTF8: return "UTF-8";
        case TAVO::TavoString::Latin1: return "ISO-8859-1";
        case TAVO::TavoString::GB2312: return "GB2312";
        case TAVO::TavoString::Default: {
            // Follows the locale at the time of the call; until setlocale has run, that is the C
            // locale.
            const char* own = nl_langinfo(CODESET);
            return own ? own : "";
        }
        default: return std::string();
    }
}

std::size_t ZrTextCodec::FirstInvalidUtf8(const char* text, std::size_t length) {
    if (!text) return 0;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t at = 0;
    while (at < length) {
        // Whole documents pass through here, nearly all of them ASCII:
        // eight bytes at a time while none has its high bit set.
        std::uint64_t eight = 0;
        if (length - at >= sizeof eight) {
            std::memcpy(&eight, bytes + at, sizeof eight);
            // The mask is the same for every byte, so byte order does not matter.
            if ((eight & 0x8080808080808080ull) == 0) {
                at += sizeof eight;
                continue;
            }
        }
        if (bytes[at] < 0x80) {
            ++at;
            continue;
        }
        const std::size_t step = Utf8SequenceAt(bytes, length, at);
        // The byte here is 0x80 or above, so 1 means malformed and kCutOff means unfinished; both
        // are below 2.
        if (step < 2) return at;
        at += step;
    }
    return length;
}

std::size_t ZrTextCodec::FitLength(const char* text, std::size_t length, std::size_t maxBytes,
                                   int charset) {
    if (!text) return 0;
    const std::size_t limit = std::min(length, maxBytes);
    if (charset != TAVO::TavoString::UTF8 && charset != TAVO::TavoString::GB2312) return limit;
    const auto* bytes = reinterpret_cast<const unsigned char*>(text);
    std::size_t fit = 0;
    while (fit < limit) {
        // The helpers see the full length, not limit, so a character crossing the limit shows its
        // real size. With 61 E4 B8 AD and maxBytes 3, fit is 1 and the step 3, and 1 + 3 > 3 ends
        // the loop with 1.
        const std::size_t step = charset == TAVO::TavoString::UTF8
                                     ? Utf8SequenceAt(bytes, length, fit)
                                     : Gb2312SequenceAt(bytes, length, fit);
        if (step == kCutOff || fit + step > limit) break;
        fit += step;
    }
    return fit;
}

}  // namespace ZRK
