#include "columnstore.h"

// Text as the store holds it: UTF-8 that keeps lone UTF-16 surrogates, so
// that what the program gave comes back unit for unit, and UTF-8 a driver
// handed over, checked.

namespace odbc {

void appendUtf8(std::string &out, const char16_t *text, std::size_t length)
{
    for (std::size_t i = 0; i < length; ++i) {
        const char32_t c = text[i];
        if (c < 0x80) {
            out.push_back(char(c));
        } else if (c < 0x800) {
            out.push_back(char(0xc0 | c >> 6));
            out.push_back(char(0x80 | (c & 0x3f)));
        } else if (c >= 0xd800 && c < 0xdc00 && i + 1 < length && text[i + 1] >= 0xdc00 && text[i + 1] < 0xe000) {
            const char32_t code = 0x10000 + ((c - 0xd800) << 10) + (char32_t(text[i + 1]) - 0xdc00);
            ++i;
            out.push_back(char(0xf0 | code >> 18));
            out.push_back(char(0x80 | (code >> 12 & 0x3f)));
            out.push_back(char(0x80 | (code >> 6 & 0x3f)));
            out.push_back(char(0x80 | (code & 0x3f)));
        } else {
            // Also a surrogate without its partner, which Qt's codec would
            // replace: three bytes, as any other unit of the basic plane.
            out.push_back(char(0xe0 | c >> 12));
            out.push_back(char(0x80 | (c >> 6 & 0x3f)));
            out.push_back(char(0x80 | (c & 0x3f)));
        }
    }
}

namespace {

// The length of the well-formed UTF-8 sequence at p[0..n), or, when there
// is none, minus the length of its maximal ill-formed part (at least 1).
std::ptrdiff_t utf8Sequence(const unsigned char *p, std::size_t n) noexcept
{
    const unsigned char b = p[0];
    std::size_t length = 0;
    unsigned char low = 0x80;
    unsigned char high = 0xbf;
    if (b >= 0xc2 && b <= 0xdf) {
        length = 2;
    } else if (b >= 0xe0 && b <= 0xef) {
        length = 3;
        low = b == 0xe0 ? 0xa0 : 0x80;
        high = b == 0xed ? 0x9f : 0xbf; // not a surrogate
    } else if (b >= 0xf0 && b <= 0xf4) {
        length = 4;
        low = b == 0xf0 ? 0x90 : 0x80;
        high = b == 0xf4 ? 0x8f : 0xbf; // not beyond U+10FFFF
    } else {
        return -1;
    }
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char lo = k == 1 ? low : 0x80;
        const unsigned char hi = k == 1 ? high : 0xbf;
        if (k >= n || p[k] < lo || p[k] > hi) {
            return -std::ptrdiff_t(k);
        }
    }
    return std::ptrdiff_t(length);
}

} // namespace

void appendCheckedUtf8(std::string &out, const char *data, std::size_t size)
{
    const auto *p = reinterpret_cast<const unsigned char *>(data);
    std::size_t i = 0;
    std::size_t clean = 0; // start of the run not yet copied
    while (i < size) {
        if (p[i] < 0x80) {
            ++i;
            continue;
        }
        const std::ptrdiff_t length = utf8Sequence(p + i, size - i);
        if (length > 0) {
            i += std::size_t(length);
            continue;
        }
        out.append(data + clean, i - clean);
        out.append("\xEF\xBF\xBD");
        i += std::size_t(-length);
        clean = i;
    }
    out.append(data + clean, size - clean);
}

QString decodeUtf8(std::string_view bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n && p[i] < 0x80) {
        ++i;
    }
    if (i == n) {
        return QString::fromLatin1(bytes.data(), qsizetype(n));
    }
    QString result(qsizetype(n), Qt::Uninitialized);
    char16_t *out = reinterpret_cast<char16_t *>(result.data());
    std::size_t o = 0;
    for (std::size_t k = 0; k < i; ++k) {
        out[o++] = p[k];
    }
    while (i < n) {
        const unsigned char b = p[i];
        if (b < 0x80) {
            out[o++] = b;
            i += 1;
        } else if (b < 0xe0 && i + 1 < n) {
            out[o++] = char16_t((b & 0x1f) << 6 | (p[i + 1] & 0x3f));
            i += 2;
        } else if (b < 0xf0 && i + 2 < n) {
            out[o++] = char16_t((b & 0x0f) << 12 | (p[i + 1] & 0x3f) << 6 | (p[i + 2] & 0x3f));
            i += 3;
        } else if (i + 3 < n) {
            const char32_t code = char32_t(b & 0x07) << 18 | char32_t(p[i + 1] & 0x3f) << 12
                                  | char32_t(p[i + 2] & 0x3f) << 6 | char32_t(p[i + 3] & 0x3f);
            out[o++] = char16_t(0xd800 + ((code - 0x10000) >> 10));
            out[o++] = char16_t(0xdc00 + ((code - 0x10000) & 0x3ff));
            i += 4;
        } else {
            out[o++] = u'\ufffd'; // only reachable for bytes this encoder never wrote
            i += 1;
        }
    }
    result.truncate(qsizetype(o));
    return result;
}

} // namespace odbc
