#pragma once
// The passkey routines. A password is scrambled with a fixed key into printable
// characters (the form an agent's password file holds), and a scrambled text and
// a login challenge give the passkey of 32 lower-case hexadecimal digits.
//
// Texts longer than 16 characters are taken by their first 16. A challenge of 0
// gives the empty passkey (the computation divides by the challenge; an empty
// answer never matches, so such a login is refused rather than crashing).

#ifdef __cplusplus
extern "C" {
#endif

// 1 when the first byte of `value` in memory is 1 (called with 1: the host is little-endian).
int endianLittle(int value);

// Reverses the bytes of each of `count` consecutive items of `size` bytes, in place.
void endianSwap(void* buffer, int size, int count);

// Writes the scrambled form of `name` (as many characters as the name, at most
// 16, and a NUL) into `output` (at least 17 bytes). Returns 1.
int sp_passwd(char* name, char* output);
// The same computation as sp_passwd.
int sp_hash(const char* name, char* output);

// Writes the passkey of `text` for `challenge` into `output` (33 bytes): 32
// lower-case hexadecimal digits and a NUL; for a challenge of 0, only the NUL.
void CreatePasskey(char* text, unsigned int challenge, char* output);

// The login answer: cuts `password` in place at its first blank, scrambles it and
// makes the passkey for `challenge` into `output` (33 bytes). Returns 1.
int passgen(char* password, unsigned int challenge, char* output);

#ifdef __cplusplus
}
#endif
