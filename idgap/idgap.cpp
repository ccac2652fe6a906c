// SPDX-License-Identifier: ISC
// idgap: print the lowest number from the start up that no record's third field holds.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "sandbox.h"

static constexpr int numbers = 20000;
// How many records carry each number; the search asks only whether it is zero.
static std::array<uint32_t, numbers> num;

// Records are cut as fgets with a 5000-byte buffer cuts them: at most 4999
// bytes, up to and including a newline.
static constexpr size_t line_size = 5000;
static constexpr size_t record_max = line_size - 1;
static constexpr size_t read_size = size_t{128} << 10;
// Input comes in large reads; the start of a record that a read cut short
// moves to the front and waits for the rest.  A record without a newline (a
// piece of a long line, a last line) is copied to `line` and ends with a
// NUL, as fgets leaves it.  Both have `word` bytes to spare, so that an
// eight-byte load from any byte of a record stays inside them.
static constexpr size_t word = 8;
static std::array<char, record_max + read_size + word> buf;
static std::array<char, line_size + word> line;

static bool space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

static bool digit(char c)
{
	return c >= '0' && c <= '9';
}

// As "%d" reads a number, but held to the int range instead of wrapping.
static bool convert(const char *p, int &value)
{
	while (space(*p))
		p++;
	bool negative = *p == '-';
	if (*p == '-' || *p == '+')
		p++;
	if (!digit(*p))
		return false;
	while (*p == '0' && digit(p[1]))
		p++;
	// Ten digits fit in 64 bits; more are past either bound whatever they
	// wrapped to.
	const char *first = p;
	uint64_t m = 0;
	for (; digit(*p); p++)
		m = m * 10 + static_cast<uint64_t>(*p - '0');
	if (p - first > 10)
		m = uint64_t{INT_MAX} + 1;
	if (negative)
		value = m > uint64_t{INT_MAX} ? INT_MIN : -static_cast<int>(m);
	else
		value = m > uint64_t{INT_MAX} ? INT_MAX : static_cast<int>(m);
	return true;
}

// The eight bytes from p as one number, the first byte lowest whatever the
// machine's byte order; compilers make it a single load.
static uint64_t load8(const char *p)
{
	const auto *u = reinterpret_cast<const unsigned char *>(p);
	return uint64_t{u[0]} | uint64_t{u[1]} << 8 | uint64_t{u[2]} << 16 | uint64_t{u[3]} << 24 |
	       uint64_t{u[4]} << 32 | uint64_t{u[5]} << 40 | uint64_t{u[6]} << 48 | uint64_t{u[7]} << 56;
}

// The common field, one to seven digits and then another byte, converted
// eight bytes at a time, which takes a sixth off a run of short records.
// False for any other field, which convert() then reads.
static bool digits8(const char *p, int &value)
{
	constexpr uint64_t ones = 0x0101010101010101, highs = ones * 0x80;
	// Added to or taken from a byte's low seven bits, these set its high
	// bit exactly when the byte is below '0' or above '9'.
	constexpr uint64_t below_zero = ones * (0x80 + '0' - 1);
	constexpr uint64_t above_nine = ones * (0x80 - '9' - 1);
	uint64_t x = load8(p), low = x & ~highs;
	// Per byte, with no carry between bytes: the high bit, below '0', above '9'.
	uint64_t other = (x | (below_zero - low) | (low + above_nine)) & highs;
	if (other == 0 || (other & 0x80) != 0)	// eight digits or more, or none
		return false;
	auto n = static_cast<unsigned>(__builtin_ctzll(other)) / 8;	// digits
	x = (x & ones * 0x0f) << (8 * (word - n));	// leading zeros for the rest
	x = (x * 10 + (x >> 8)) & 0x00ff00ff00ff00ff;
	x = (x * 100 + (x >> 16)) & 0x0000ffff0000ffff;
	x = (x * 10000 + (x >> 32)) & 0xffffffff;
	value = static_cast<int>(x);
	return true;
}

[[noreturn]] static void bad(const char *text, size_t len)
{
	fprintf(stderr, "Fehler in Eingabestrom: %.*s\n", static_cast<int>(len), text);
	exit(1);
}

// The bytes that end a search for a colon: a record is a C string ending in
// its newline, so a NUL ends it as the newline does.
static constexpr std::array<bool, 256> stop = [] {
	std::array<bool, 256> t{};
	t[':'] = t['\n'] = t['\0'] = true;
	return t;
}();

// The next colon of a record from p on, or null when the record ends first.
static const char *colon(const char *p)
{
	while (!stop[static_cast<unsigned char>(*p)])
		p++;
	return *p == ':' ? p : nullptr;
}

// Counts the number in the third field of the record at rec, which ends
// with a newline or a NUL.
static void take(const char *rec)
{
	const char *c1 = colon(rec);
	const char *c2 = c1 ? colon(c1 + 1) : nullptr;
	const char *c3 = c2 ? colon(c2 + 1) : nullptr;
	if (!c3)
		bad(rec, strcspn(rec, "\n"));
	// The third colon ends the field as well as a NUL would: it is no
	// space, sign or digit.
	const char *field = c2 + 1;
	int value;
	if (!digits8(field, value) && !convert(field, value))
		bad(field, static_cast<size_t>(c3 - field));
	// Numbers outside the table are passed over; a counter stops at its top
	// rather than wrap around to zero, which would read as free.
	if (value >= 0 && value < numbers && num[value] != UINT32_MAX)
		num[value]++;
}

// Reads once into buf after the `have` bytes already there, leaving its
// spare bytes spare; 0 at the end.
static size_t fill(size_t have)
{
	for (;;) {
		ssize_t k = read(0, buf.data() + have, buf.size() - word - have);
		if (k >= 0)
			return static_cast<size_t>(k);
		if (errno != EINTR) {
			// Numbers that could not be read may be taken: no answer.
			fprintf(stderr, "Lesefehler in Eingabestrom: %s\n", strerror(errno));
			exit(1);
		}
	}
}

// Takes every record of the `have` bytes in buf and moves what is left of
// an unfinished one to the front; returns its length.  At the end of the
// input the bytes after the last newline are a record too.
static size_t cut(size_t have, bool end)
{
	size_t pos = 0;
	while (pos < have) {
		char *rec = buf.data() + pos;
		size_t span = std::min(have - pos, record_max);
		auto *nl = static_cast<char *>(memchr(rec, '\n', span));
		if (nl) {
			take(rec);
			pos += static_cast<size_t>(nl - rec) + 1;
		} else if (span == record_max || end) {
			memcpy(line.data(), rec, span);
			line[span] = '\0';
			take(line.data());
			pos += span;
		} else {
			break;
		}
	}
	memmove(buf.data(), buf.data() + pos, have - pos);
	return have - pos;
}

// Null when all was written, else why not.
static const char *put(const char *p, size_t n)
{
	while (n > 0) {
		ssize_t k = write(1, p, n);
		if (k < 0 && errno == EINTR)
			continue;
		if (k < 0)
			return strerror(errno);
		if (k == 0)
			return "nichts geschrieben";
		p += k;
		n -= static_cast<size_t>(k);
	}
	return nullptr;
}

int main(int argc, char **argv)
{
	const char *name = argc > 0 ? argv[0] : "idgap";
	if (argc != 2) {
		fprintf(stderr, "%s num\n", name);
		return 1;
	}
	const char *arg = argv[1];
	int start;
	if (!convert(arg, start)) {
		fprintf(stderr, "%s nicht numerisch\n", arg);
		return 1;
	}
	if (start < 0 || start >= numbers) {
		fprintf(stderr, "%s nicht im Bereich 0 bis %d\n", arg, numbers - 1);
		return 1;
	}

	// From here on it needs only to read standard input and write the answer.
	sandbox(needs_stdin | needs_stdout);
	// Each read is worked off at once, so a bad record ends the run
	// without waiting for more input.
	for (size_t have = 0, got = 1; got > 0;) {
		got = fill(have);
		have = cut(have + got, got == 0);
	}

	int gap = start;
	while (gap < numbers && num[gap] != 0)
		gap++;
	if (gap == numbers) {
		fprintf(stderr, "Keine freie Nummer von %d bis %d\n", start, numbers - 1);
		return 1;
	}
	// Written without stdio, which would allocate a buffer for one line.
	char out[16];
	int n = snprintf(out, sizeof out, "%d\n", gap);
	if (const char *why = put(out, static_cast<size_t>(n))) {
		fprintf(stderr, "Fehler beim Schreiben der Ausgabe: %s\n", why);
		return 1;
	}
	return 0;
}
