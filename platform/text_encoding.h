// Text conversions the platform would do for us: UTF-16 <-> UTF-8 and the
// ANSI code page (Windows-1252) <-> UTF-16.
#pragma once

#include <string>
#include <string_view>

namespace KT::Platform {

// Strict UTF-16 -> UTF-8. False (and `out` cleared) when the text holds an
// unpaired surrogate; used where a lossy result would name something else
// (file paths).
bool Utf16ToUtf8(std::u16string_view text, std::string& out);

// Strict UTF-8 -> UTF-16. False (and `out` cleared) on a malformed sequence:
// a stray or missing continuation byte, an overlong form, a surrogate code
// point or a value above U+10FFFF.
bool Utf8ToUtf16(std::string_view text, std::u16string& out);

// Lossy forms for display and messages: every unpaired surrogate or
// malformed sequence becomes U+FFFD and conversion goes on.
std::string Utf16ToUtf8Lossy(std::u16string_view text);
std::u16string Utf8ToUtf16Lossy(std::string_view text);

// Windows-1252 -> UTF-16, one code unit per byte. 0x80-0x9F use the code
// page's table; the five bytes the code page leaves unassigned (0x81, 0x8D,
// 0x8F, 0x90, 0x9D) map to the C1 controls of the same value, as Windows
// itself does. Embedded zero bytes are converted like any other byte.
std::u16string Windows1252ToUtf16(std::string_view text);

// Strict UTF-16 -> Windows-1252, the inverse of Windows1252ToUtf16. False
// (and `out` cleared) when a code unit has no byte in the code page.
bool Utf16ToWindows1252(std::u16string_view text, std::string& out);

// The lossy form: a character the code page cannot hold (a code unit
// without a byte, or a surrogate pair) becomes one '?'.
std::string Utf16ToWindows1252Lossy(std::u16string_view text);

// The offset of the first byte that starts no well-formed UTF-8 sequence
// (the rules of Utf8ToUtf16), or npos when the whole text is UTF-8.
std::size_t FindMalformedUtf8(std::string_view text);

// The boundary between the user's UTF-8 and the host's code page. Strict
// UTF-8 -> Windows-1252: false (and `out` cleared) on malformed UTF-8 or a
// character the code page cannot hold. The way back cannot fail.
bool Utf8ToWindows1252(std::string_view text, std::string& out);
std::string Windows1252ToUtf8(std::string_view text);

// `text` made fit for one line of a message: each control character (a
// byte below 0x20, or 0x7F) as \xNN, the UTF-8 form of a C1 control
// (U+0080 to U+009F) or of the line or paragraph separator (U+2028,
// U+2029) as \uNNNN, every other byte as it is, so that a name holding a
// line end can neither break the line nor pass for a line of its own.
std::string ShowControlCharacters(std::string_view text);
// The same for code-page (Windows-1252) text, whose bytes from 0x80 up are
// characters of the code page, not parts of UTF-8 forms: only the bytes
// below 0x20 and 0x7F are shown, as \xNN.
std::string ShowCodePageControlCharacters(std::string_view text);

// Hands `text` as ShowControlCharacters shows it (`utf8` false: as
// ShowCodePageControlCharacters) to `put(const char* piece, std::size_t
// length)`, piece by piece. It allocates nothing and calls nothing but
// `put`: a signal handler shows a path in the same words as the lines it
// stands in for.
template <typename Put>
void ShowControlCharactersTo(std::string_view text, bool utf8, Put&& put) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x20 || byte == 0x7F) {
      const char escaped[4] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 0xF]};
      put(escaped, sizeof escaped);
      continue;
    }
    // The UTF-8 forms of the C1 controls (U+0080 to U+009F, among them the
    // next-line control) and of the line and paragraph separators (U+2028,
    // U+2029), which viewers and terminals may take for a line end too.
    const auto next = [&text, i](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0u;
    };
    unsigned breaking = 0;
    std::size_t length = 0;
    if (utf8 && byte == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) {
      breaking = next(1);
      length = 2;
    } else if (utf8 && byte == 0xE2 && next(1) == 0x80 && (next(2) == 0xA8 || next(2) == 0xA9)) {
      breaking = 0x2000u + (next(2) - 0x80u);
      length = 3;
    }
    if (length != 0) {
      const char escaped[6] = {'\\', 'u', kDigits[(breaking >> 12) & 0xF], kDigits[(breaking >> 8) & 0xF],
                               kDigits[(breaking >> 4) & 0xF], kDigits[breaking & 0xF]};
      put(escaped, sizeof escaped);
      i += length - 1;
    } else {
      put(text.data() + i, 1);
    }
  }
}

}  // namespace KT::Platform
