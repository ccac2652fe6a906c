// chardice: print lines of random printable characters for passwords.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/random.h>
#include <unistd.h>

static constexpr int low = 33;
static constexpr int high = 126;		// exclusive: the tilde is never drawn
static constexpr int radix = high - low;		// 93 values
static constexpr int minlength = 4;
static constexpr int maxlength_max = 16;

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

// Two digits at a time halve the work of turning words into characters.
static constexpr uint32_t square = radix * radix;
using pair = std::array<char, 2>;
static constexpr std::array<pair, square> pairs = [] {
	std::array<pair, square> p{};
	for (uint32_t i = 0; i < square; i++)
		p[i] = pair{alphabet[i % radix], alphabet[i / radix]};
	return p;
}();

// One 64-bit word below the largest multiple of 93^9 holds nine independent,
// exactly uniform base-93 digits; words at or above it are thrown away.
static constexpr int digits = 9;
static constexpr uint64_t block = [] {
	uint64_t p = 1;
	for (int i = 0; i < digits; i++)
		p *= radix;
	return p;
}();
static constexpr uint64_t limit = UINT64_MAX / block * block;
static constexpr uint32_t quad = square * square;

// What a word holds above its nine digits is a tenth value, uniform below
// 35 and independent of them; two of those make one more digit often enough
// to save five percent of the kernel's output.
static constexpr uint32_t spare_radix = limit / block;
static constexpr uint32_t spare_limit = spare_radix * spare_radix / radix * radix;

// The ninth digit of a word: its value above two groups of four digits is
// below 35 * 93, so a table takes the place of a division.
static constexpr size_t tops = size_t{spare_radix} * radix;
static constexpr std::array<char, tops> ninth = [] {
	std::array<char, tops> table{};
	for (size_t i = 0; i < tops; i++)
		table[i] = alphabet[i % radix];
	return table;
}();

static constexpr size_t pool_words = 8192;	// 64 KiB a request
static std::array<uint64_t, pool_words> pool;
// Characters left over, those of a full pool, and room for the fixed-size
// copy of the last line.
static constexpr size_t stream_size = maxlength_max + pool_words * digits + pool_words / 2 + maxlength_max;
static std::array<char, stream_size> stream;
static std::array<char, 65536 + maxlength_max> out;

static uint32_t spare = spare_radix;		// none yet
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

[[noreturn]] static void fail(const char *what)
{
	fprintf(stderr, "%s: %s: %s\n", name, what, strerror(errno));
	exit(1);
}

// Writes the four base-93 digits of g < 93^4, two at a time.
static inline void put4(char *s, uint32_t g)
{
	memcpy(s, pairs[g % square].data(), 2);
	memcpy(s + 2, pairs[g / square].data(), 2);
}

// Adds characters to the undrawn ones from next to end, asking the kernel
// for no more words than the `need` characters still to come take.
static void draw(const char *&next, const char *&end, uint64_t need)
{
	auto left = static_cast<size_t>(end - next);
	memmove(stream.data(), next, left);
	next = stream.data();
	need -= left;
	uint64_t words = (need + digits - 1) / digits;
	size_t bytes = (words < pool_words ? words : pool_words) * sizeof(uint64_t);
	auto *p = reinterpret_cast<char *>(pool.data());
	for (size_t got = 0; got < bytes;) {
		ssize_t k = getrandom(p + got, bytes - got, 0);
		if (k < 0 && errno != EINTR)
			fail("cannot read random source");
		if (k > 0)
			got += static_cast<size_t>(k);
	}
	char *s = stream.data() + left;
	for (size_t i = 0; i < bytes / sizeof(uint64_t); i++) {
		uint64_t w = pool[i];
		if (w >= limit)
			continue;
		uint64_t q = w / quad;
		auto top = static_cast<uint32_t>(q / quad);
		put4(s, static_cast<uint32_t>(w - q * quad));
		put4(s + 4, static_cast<uint32_t>(q % quad));
		s[8] = ninth[top];
		s += digits;
		if (spare == spare_radix) {
			spare = top / radix;
		} else {
			uint32_t v = spare * spare_radix + top / radix;
			spare = spare_radix;
			if (v < spare_limit)
				*s++ = alphabet[v % radix];
		}
	}
	end = s;
}

static void put(const char *p, size_t n)
{
	while (n > 0) {
		ssize_t k = write(1, p, n);
		if (k < 0 && errno != EINTR)
			fail("write error");
		if (k > 0) {
			p += k;
			n -= static_cast<size_t>(k);
		}
	}
}

int main(int argc, char **argv)
{
	name = argc > 0 ? argv[0] : "chardice";
	if (argc != 2 && argc != 3) {
		fprintf(stderr, "Usage: %s maxlength [count]\n", name);
		return 1;
	}
	int length = number(argv[1]);
	if (length < minlength || length > maxlength_max) {
		fprintf(stderr, "%s: invalid maxlength %s\n", name, argv[1]);
		return 1;
	}
	int count = 1;
	if (argc == 3 && (count = number(argv[2])) <= 0) {
		fprintf(stderr, "%s: invalid count %s\n", name, argv[2]);
		return 1;
	}

	auto len = static_cast<size_t>(length);
	size_t per_write = (out.size() - maxlength_max) / (len + 1);
	auto lines = static_cast<uint64_t>(count);
	const char *next = stream.data(), *end = next;
	while (lines > 0) {
		uint64_t n = lines < per_write ? lines : per_write;
		char *o = out.data();
		for (uint64_t i = 0; i < n; i++) {
			while (static_cast<size_t>(end - next) < len)
				draw(next, end, (lines - i) * len);
			// A fixed-size copy is cheaper; the newline and the next
			// line overwrite what it takes beyond this line.
			memcpy(o, next, maxlength_max);
			next += len;
			o += len;
			*o++ = '\n';
		}
		put(out.data(), static_cast<size_t>(o - out.data()));
		lines -= n;
	}
	return 0;
}
