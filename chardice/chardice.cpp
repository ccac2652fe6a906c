// SPDX-License-Identifier: ISC
// chardice: print lines of random printable characters for passwords.
#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

#include "sandbox.h"

static constexpr int low = 33;
static constexpr int high = 126;		// exclusive: the tilde is never drawn
static constexpr int radix = high - low;	// 93 values
static constexpr int min_length = 4;
static constexpr int max_length = 16;

// The quoting characters would trip up whoever pastes the password into a
// shell or a config file, so they become '%'.
static constexpr std::array<char, radix> alphabet = [] {
	std::array<char, radix> a{};
	for (int i = 0; i < radix; i++) {
		int c = low + i;
		a[i] = static_cast<char>(c == '"' || c == '\'' || c == '\\' ? '%' : c);
	}
	return a;
}();

// A 64-bit word below the largest multiple of 93^9 holds nine independent,
// exactly uniform base-93 digits; a word at or above it is thrown away, so
// no digit leans toward the values of the incomplete top block.
static constexpr int word_digits = 9;
static constexpr uint64_t word_span = [] {
	uint64_t p = 1;
	for (int i = 0; i < word_digits; i++)
		p *= radix;
	return p;
}();
static constexpr uint64_t limit = UINT64_MAX / word_span * word_span;

// A word splits into two groups of four digits, each below 93^4 and so in
// 32 bits, and the ninth digit; a table gives two characters at a time.
// Peeling one digit at a time off the 64-bit word costs four times as much.
static constexpr uint32_t square = radix * radix;
static constexpr uint32_t quad = square * square;
using pair = std::array<char, 2>;
static constexpr std::array<pair, square> pairs = [] {
	std::array<pair, square> p{};
	for (uint32_t i = 0; i < square; i++)
		p[i] = pair{alphabet[i % radix], alphabet[i / radix]};
	return p;
}();
// What is left above eight digits is below limit / 93^8; a table of its
// ninth digit saves a division a word.
static constexpr size_t tops = limit / quad / quad;
static constexpr std::array<char, tops> ninth = [] {
	std::array<char, tops> t{};
	for (size_t i = 0; i < tops; i++)
		t[i] = alphabet[i % radix];
	return t;
}();

static constexpr size_t pool_words = 8192;	// 64 KiB from the kernel at most
static std::array<uint64_t, pool_words> pool;
// drawn and out have room for a line more than they hold, for the
// fixed-size copy in compose().
static std::array<char, pool_words * word_digits + max_length> drawn;
static size_t next, end;			// drawn[next..end) are unused

static constexpr size_t out_size = 65536;
static std::array<char, out_size + max_length> out;

static const char *name;

static int number(const char *s)
{
	long v = strtol(s, nullptr, 10);
	if (v > INT_MAX)
		return INT_MAX;
	if (v < INT_MIN)
		return INT_MIN;
	return static_cast<int>(v);
}

[[noreturn]] static void fail(const char *what, const char *why)
{
	fprintf(stderr, "%s: %s: %s\n", name, what, why);
	exit(1);
}

// The four base-93 digits of g < 93^4.
static void put4(char *s, uint32_t g)
{
	memcpy(s, pairs[g % square].data(), 2);
	memcpy(s + 2, pairs[g / square].data(), 2);
}

// Draws new characters for the `need` still to come, asking the kernel for
// no more words than they take, so that a one-line run costs 16 bytes.
static void refill(uint64_t need)
{
	uint64_t words = (need + word_digits - 1) / word_digits;
	size_t bytes = (words < pool_words ? words : pool_words) * sizeof(uint64_t);
	auto *p = reinterpret_cast<char *>(pool.data());
	for (size_t got = 0; got < bytes;) {
		ssize_t k = getrandom(p + got, bytes - got, 0);
		if (k < 0 && errno == EINTR)
			continue;
		// A source that gives nothing would be asked again for ever.
		if (k <= 0)
			fail("cannot read random source", k < 0 ? strerror(errno) : "no bytes returned");
		got += static_cast<size_t>(k);
	}
	next = end = 0;
	for (size_t i = 0; i < bytes / sizeof(uint64_t); i++) {
		uint64_t w = pool[i];
		if (w >= limit)
			continue;
		uint64_t q = w / quad, top = q / quad;
		put4(&drawn[end], static_cast<uint32_t>(w - q * quad));
		put4(&drawn[end + 4], static_cast<uint32_t>(q - top * quad));
		drawn[end + 8] = ninth[top];
		end += word_digits;
	}
}

static void put(const char *p, size_t n)
{
	while (n > 0) {
		ssize_t k = write(1, p, n);
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0)
			fail("write error", k < 0 ? strerror(errno) : "nothing written");
		p += k;
		n -= static_cast<size_t>(k);
	}
}

// Adds to out[o..] the lines of `len` characters that out has room for, at
// most `left` of them, and returns the new end of out.
static size_t compose(size_t o, size_t len, uint64_t &left)
{
	uint64_t room = std::min<uint64_t>(left, (out_size - o) / (len + 1));
	// The lines that drawn holds go in one run: a fixed-size copy is a few
	// moves where one of `len` bytes is a call; the newline and the next
	// line overwrite the rest.
	uint64_t ready = std::min<uint64_t>(room, (end - next) / len);
	for (uint64_t i = 0; i < ready; i++) {
		memcpy(&out[o], &drawn[next], max_length);
		next += len;
		o += len;
		out[o++] = '\n';
	}
	left -= ready;
	if (ready == room)
		return o;
	// A line that runs past what is drawn.
	for (size_t i = 0; i < len;) {
		if (next == end)
			refill(left * len - i);
		size_t n = std::min(len - i, end - next);
		memcpy(&out[o + i], &drawn[next], n);
		next += n;
		i += n;
	}
	o += len;
	out[o++] = '\n';
	left--;
	return o;
}

int main(int argc, char **argv)
{
	name = argc > 0 ? argv[0] : "chardice";
	if (argc != 2 && argc != 3) {
		fprintf(stderr, "Usage: %s maxlength [count]\n", name);
		return 1;
	}
	int length = number(argv[1]);
	if (length < min_length || length > max_length) {
		fprintf(stderr, "%s: invalid maxlength %s\n", name, argv[1]);
		return 1;
	}
	int count = 1;
	if (argc == 3 && (count = number(argv[2])) <= 0) {
		fprintf(stderr, "%s: invalid count %s\n", name, argv[2]);
		return 1;
	}

	// From here on it needs only standard output and the random source.
	sandbox(needs_stdout | needs_random);
	// Whole lines only go out: a failing random source leaves no part line.
	auto len = static_cast<size_t>(length);
	size_t o = 0;
	for (auto left = static_cast<uint64_t>(count); left > 0;) {
		o = compose(o, len, left);
		if (left == 0 || o + len + 1 > out_size) {
			put(out.data(), o);
			o = 0;
		}
	}
	return 0;
}
