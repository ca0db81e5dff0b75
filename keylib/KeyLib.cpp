/*
 * Text is turned into fixed 16-byte blocks and mixed by 32-bit arithmetic, giving either a
 * printable scrambled name or a hexadecimal passkey. Scramble does the first, CreatePasskey the
 * second, and passgen chains them: password, scrambled text, then passkey for a challenge. Words
 * are built with explicit shifts, so results do not depend on the byte order of the machine.
 * Callers supply the output buffers, which must be large enough. Two separate helpers deal with
 * byte order.
 */
#include "keylib/KeyLib.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

constexpr char kHashKey[] = "Brindlemo";
constexpr std::uint32_t kModulus = 577479122u;
constexpr int kBlock = 16;
constexpr unsigned char kPad = '~';

// Lays the first (at most 16) characters of `text` into a 17-byte block padded
// with '~' and ended by a NUL; returns how many characters were taken.
int FillBlock(const char* text, unsigned char (&block)[kBlock + 1])
{
    std::memset(block, 0, sizeof block);
    int n = 0;
    if (text)
        while (n < kBlock && text[n] != '\0') {
            block[n] = static_cast<unsigned char>(text[n]);
            ++n;
        }
    // Null or empty text thus gives a block of 16 pad characters.
    for (int i = n; i < kBlock; ++i)
        block[i] = kPad;
    return n;
}

// The block's four words read with the first byte of each group most significant.
void ToWords(const unsigned char (&block)[kBlock + 1], std::uint32_t (&words)[4])
{
    for (int i = 0; i < 4; ++i)
        words[i] = static_cast<std::uint32_t>(block[4 * i]) << 24 | static_cast<std::uint32_t>(block[4 * i + 1]) << 16
            | static_cast<std::uint32_t>(block[4 * i + 2]) << 8 | static_cast<std::uint32_t>(block[4 * i + 3]);
}

void FromWords(const std::uint32_t (&words)[4], unsigned char (&block)[kBlock + 1])
{
    for (int i = 0; i < 4; ++i) {
        block[4 * i] = static_cast<unsigned char>(words[i] >> 24);
        block[4 * i + 1] = static_cast<unsigned char>(words[i] >> 16);
        block[4 * i + 2] = static_cast<unsigned char>(words[i] >> 8);
        block[4 * i + 3] = static_cast<unsigned char>(words[i]);
    }
    block[kBlock] = 0;
}

// Folds a byte into the printable range 33..126.
unsigned char Fold(unsigned char b)
{
    // For example 10 becomes 43, 200 becomes 200 % 126 = 74, and 130 becomes 4 and then 37.
    if (b < 33)
        return static_cast<unsigned char>(b + 33);
    if (b > 126) {
        const unsigned char r = static_cast<unsigned char>(b % 126);
        return r < 33 ? static_cast<unsigned char>(r + 33) : r;
    }
    return b;
}

// The output needs room for up to 17 bytes, the NUL included. A null or empty name gives an empty
// string, and the result is 1 in either case.
int Scramble(const char* name, char* output)
{
    if (!output)
        return 1;
    unsigned char keyBlock[kBlock + 1];
    unsigned char nameBlock[kBlock + 1];
    unsigned char result[kBlock + 1];
    FillBlock(kHashKey, keyBlock);
    const int n = FillBlock(name, nameBlock);

    std::uint32_t key[4], value[4], product[4];
    ToWords(keyBlock, key);
    ToWords(nameBlock, value);
    // The value is reduced before multiplying, and the unsigned product keeps its low 32 bits.
    // Four pad characters read as 2122219134, which reduces to 389781768.
    for (int i = 0; i < 4; ++i)
        product[i] = (value[i] % kModulus) * key[i];
    FromWords(product, result);

    // Stops at the length of the name, so bytes that stem from padding are dropped.
    for (int i = 0; i < n; ++i)
        output[i] = static_cast<char>(Fold(result[i]));
    output[n] = '\0';
    return 1;
}

} // namespace

extern "C" {

// Looks at the byte stored first in memory, so the answer tells the byte order when the caller
// passes 1; passing 256 gives 0 on either order.
int endianLittle(int value)
{
    unsigned char first = 0;
    std::memcpy(&first, &value, 1);
    return first == 1 ? 1 : 0;
}

// Reverses each item in place, so 1 2 3 4 becomes 4 3 2 1 and the middle byte of an odd size
// stays. The buffer must hold size times count bytes.
void endianSwap(void* buffer, int size, int count)
{
    if (!buffer || size <= 0 || count <= 0)
        return;
    auto* p = static_cast<unsigned char*>(buffer);
    for (int item = 0; item < count; ++item, p += size)
        for (int i = 0, j = size - 1; i < j; ++i, --j) {
            const unsigned char t = p[i];
            p[i] = p[j];
            p[j] = t;
        }
}

int sp_passwd(char* name, char* output) { return Scramble(name, output); }

int sp_hash(const char* name, char* output) { return Scramble(name, output); }

// Writes 32 hex digits and a NUL, so the output needs 33 bytes.
void CreatePasskey(char* text, unsigned int challenge, char* output)
{
    if (!output)
        return;
    output[0] = '\0';
    // Zero would be a division by zero in the remainder below; the caller gets an empty string
    // instead.
    if (challenge == 0)
        return;
    unsigned char block[kBlock + 1];
    FillBlock(text, block);
    std::uint32_t words[4];
    ToWords(block, words);
    // The product wraps at 32 bits; a word of 100 with challenge 7 gives 100 * 2 = 200.
    for (auto& w : words)
        w = w * (w % challenge);
    FromWords(words, block);
    static const char kHex[] = "0123456789abcdef";
    for (int i = 0; i < kBlock; ++i) {
        // The high half comes first, so the byte 0x4A is written as 4a.
        output[2 * i] = kHex[block[i] >> 4];
        output[2 * i + 1] = kHex[block[i] & 0x0F];
    }
    output[2 * kBlock] = '\0';
}

int passgen(char* password, unsigned int challenge, char* output)
{
    char scrambled[kBlock + 1] = {};
    if (password) {
        // Cuts the password at its first blank in the caller's own buffer, which must therefore be
        // writable and stays changed afterwards.
        if (char* blank = std::strchr(password, ' '))
            *blank = '\0';
    }
    sp_passwd(password, scrambled);
    CreatePasskey(scrambled, challenge, output);
    return 1;
}

} // extern "C"
