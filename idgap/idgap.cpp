// idgap: print the lowest number from the start up that no record's third field holds.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif
#include <unistd.h>

static constexpr int numbers = 20000;
static std::array<uint32_t, numbers> num;

// Records are cut as fgets with a 5000-byte buffer cuts them: at most 4999
// bytes, up to and including a newline.
static constexpr size_t record_max = 5000 - 1;
static constexpr size_t block = 1 << 17;
// Room for reading 64 bytes at a time past the end of what was read.
static std::array<char, record_max + block + 64> buf;

static bool space(char c)
{
	return c == ' ' || (c >= '\t' && c <= '\r');
}

// As "%d" reads a number, but held to the int range instead of wrapping.
static bool convert(const char *p, const char *end, int &value)
{
	while (p < end && space(*p))
		p++;
	bool negative = p < end && *p == '-';
	if (p < end && (*p == '-' || *p == '+'))
		p++;
	if (p == end || *p < '0' || *p > '9')
		return false;
	constexpr uint64_t cap = uint64_t{INT_MAX} + 2;	// beyond either bound
	uint64_t m = 0;
	for (; p < end && *p >= '0' && *p <= '9'; p++) {
		m = m * 10 + static_cast<uint64_t>(*p - '0');
		if (m > cap)
			m = cap;
	}
	if (negative)
		value = m > uint64_t{INT_MAX} ? INT_MIN : -static_cast<int>(m);
	else
		value = m > uint64_t{INT_MAX} ? INT_MAX : static_cast<int>(m);
	return true;
}

// The common field, one to eight plain digits, converted eight bytes at a
// time; the 32 bytes of room after the buffer make the load safe.
static inline bool digits8(const char *p, size_t len, int &value)
{
	if (len == 0 || len > 8)
		return false;
	uint64_t x;
	memcpy(&x, p, 8);
	uint64_t keep = len == 8 ? ~uint64_t{0} : (uint64_t{1} << (8 * len)) - 1;
	x = (x ^ 0x3030303030303030) & keep;
	if ((((x & 0x7f7f7f7f7f7f7f7f) + 0x7676767676767676) | x) & 0x8080808080808080 & keep)
		return false;
	x <<= 8 * (8 - len);	// leading zeros for the missing digits
	x = (x * 10 + (x >> 8)) & 0x00ff00ff00ff00ff;
	x = (x * 100 + (x >> 16)) & 0x0000ffff0000ffff;
	x = (x * 10000 + (x >> 32)) & 0xffffffff;
	value = static_cast<int>(x);
	return true;
}

// Bit i of the result is set when p[i] is c, for the 32 bytes at p.
static inline uint32_t mark(const char *p, char c)
{
#ifdef __SSE2__
	__m128i want = _mm_set1_epi8(c);
	__m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
	__m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 16));
	return static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(lo, want))) |
	       static_cast<uint32_t>(_mm_movemask_epi8(_mm_cmpeq_epi8(hi, want))) << 16;
#else
	uint32_t m = 0;
	for (int i = 0; i < 32; i++)
		m |= uint32_t{p[i] == c} << i;
	return m;
#endif
}

static inline int lowest(uint32_t m)
{
	return __builtin_ctz(m);
}

[[noreturn]] static void bad(const char *text, size_t len)
{
	fprintf(stderr, "Fehler in Eingabestrom: %.*s\n", static_cast<int>(len), text);
	exit(1);
}

// Counts the number in the third field, from field to end.
static inline void take(const char *field, const char *end)
{
	int value;
	auto len = static_cast<size_t>(end - field);
	if (!digits8(field, len, value) && !convert(field, end, value))
		bad(field, len);
	// Without a branch: numbers outside the table are common and scattered.
	static uint32_t outside;
	uint32_t *slot = static_cast<unsigned>(value) < numbers ? &num[static_cast<unsigned>(value)] : &outside;
	*slot += *slot != UINT32_MAX;
}

// Takes the record at p, of which `left` bytes have been read (all there are
// at eof), and returns its length, or 0 when more must be read to tell.
// Everything up to the third colon is known before the record is complete,
// so a bad record ends the run without waiting for the rest.
static size_t record(const char *p, size_t left, bool eof)
{
	size_t limit = left < record_max ? left : record_max;
	auto valid = [limit](size_t off) {
		return limit - off < 32 ? (uint32_t{1} << (limit - off)) - 1 : ~uint32_t{0};
	};
	const char *colon[3];
	int found = 0;
	size_t off = 0;
	uint32_t nl = 0;
	for (; found < 3; off += 32) {
		// cppcheck-suppress knownConditionTrueFalse ; it takes left for 0
		if (off >= limit) {
			// cppcheck-suppress knownConditionTrueFalse
			if (limit == record_max || eof)
				bad(p, limit);
			return 0;
		}
		uint32_t in = valid(off);
		uint32_t colons = mark(p + off, ':') & in;
		nl = mark(p + off, '\n') & in;
		// A C string ends at NUL: the fields with it.
		uint32_t stops = nl | (mark(p + off, '\0') & in);
		if (stops)
			colons &= (stops & -stops) - 1;
		for (; colons && found < 3; colons &= colons - 1)
			colon[found++] = p + off + lowest(colons);
		if (found < 3 && stops)
			bad(p, off + static_cast<size_t>(lowest(stops)));
	}

	const char *field = colon[1] + 1, *field_end = colon[2];

	// The newline, if this record has one, lies after the third colon.
	for (off -= 32; !nl; nl = mark(p + off, '\n') & valid(off)) {
		off += 32;
		if (off >= limit) {
			if (limit < record_max && !eof)
				return 0;
			break;
		}
	}
	take(field, field_end);
	return nl ? off + static_cast<size_t>(lowest(nl)) + 1 : limit;
}

// Fields found but not yet converted: converting a batch at once lets the
// processor overlap them.
struct field { const char *at; uint32_t len; };
static std::array<field, 64> pending;
static size_t npending;

static void flush()
{
	for (size_t i = 0; i < npending; i++)
		take(pending[i].at, pending[i].at + pending[i].len);
	npending = 0;
}

// The record at p of len bytes, its newline last: most records have their
// first three colons in their first 32 bytes.
static inline void whole(const char *p, size_t len)
{
	uint32_t in = len - 1 < 32 ? (uint32_t{1} << (len - 1)) - 1 : ~uint32_t{0};
	uint32_t colons = mark(p, ':') & in, nul = mark(p, '\0') & in;
	if (nul)
		colons &= (nul & -nul) - 1;
	uint32_t two = colons & (colons - 1), three = two & (two - 1);
	if (!three) {
		flush();
		record(p, len, true);
		return;
	}
	int a = lowest(two) + 1;
	pending[npending++] = field{p + a, static_cast<uint32_t>(lowest(three) - a)};
	if (npending == pending.size())
		flush();
}

// Works off the records in the first `have` bytes of buf and returns how many
// bytes they took; the rest waits for more input, unless it is already bad.
static size_t work(size_t have, bool eof)
{
	const char *b = buf.data();
	size_t pos = 0;
	for (size_t base = 0; base < have; base += 64) {
		uint64_t nl = mark(b + base, '\n') | uint64_t{mark(b + base + 32, '\n')} << 32;
		if (have - base < 64)
			nl &= (uint64_t{1} << (have - base)) - 1;
		for (; nl; nl &= nl - 1) {
			size_t end = base + static_cast<size_t>(__builtin_ctzll(nl)) + 1;
			if (end - pos > record_max)
				flush();
			while (end - pos > record_max)
				pos += record(b + pos, end - pos, true);
			whole(b + pos, end - pos);
			pos = end;
		}
	}
	flush();
	while (pos < have) {
		size_t len = record(b + pos, have - pos, eof);
		if (len == 0)
			break;
		pos += len;
	}
	return pos;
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
	if (!convert(arg, arg + strlen(arg), start)) {
		fprintf(stderr, "%s nicht numerisch\n", arg);
		return 1;
	}
	if (start < 0 || start >= numbers) {
		fprintf(stderr, "%s nicht im Bereich 0 bis %d\n", arg, numbers - 1);
		return 1;
	}

	size_t have = 0;
	for (bool eof = false; !eof;) {
		ssize_t k = read(0, buf.data() + have, record_max + block - have);
		if (k < 0 && errno == EINTR)
			continue;
		if (k < 0) {
			// Numbers that could not be read may be taken: no answer.
			fprintf(stderr, "Lesefehler in Eingabestrom: %s\n", strerror(errno));
			return 1;
		}
		eof = k == 0;
		have += static_cast<size_t>(k);
		// Each read is worked off at once, so a bad record ends the run
		// without waiting for more input.
		size_t pos = work(have, eof);
		memmove(buf.data(), buf.data() + pos, have - pos);
		have -= pos;
	}

	int gap = start;
	while (gap < numbers && num[gap] != 0)
		gap++;
	if (gap == numbers) {
		fprintf(stderr, "Keine freie Nummer von %d bis %d\n", start, numbers - 1);
		return 1;
	}
	// Written without stdio, which would allocate a buffer for one line.
	char line[16];
	int n = snprintf(line, sizeof line, "%d\n", gap);
	for (const char *p = line; n > 0;) {
		ssize_t k = write(1, p, static_cast<size_t>(n));
		if (k < 0 && errno == EINTR)
			continue;
		if (k <= 0) {
			fprintf(stderr, "Fehler beim Schreiben der Ausgabe: %s\n", strerror(errno));
			return 1;
		}
		p += k;
		n -= static_cast<int>(k);
	}
	return 0;
}
