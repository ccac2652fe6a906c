// idgap: print the lowest number at or above the start that no record's third field carries.
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

static constexpr int numbers = 20000;
static std::array<uint32_t, numbers> num;

// Records are cut as fgets with a 5000-byte buffer cuts them: at most 4999
// bytes, up to and including a newline.
static constexpr size_t record_max = 5000 - 1;
static constexpr size_t block = 1 << 17;
static std::array<char, record_max + block> buf;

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

// Fields end at a NUL byte as well, as they would in a C string.
static void record(const char *p, size_t len)
{
	const char *end = p + len;
	const char *colon[3];
	int n = 0;
	for (const char *q = p; q < end && *q != '\0' && n < 3; q++)
		if (*q == ':')
			colon[n++] = q;
	int value;
	if (n < 3) {
		size_t text = strnlen(p, len);
		if (text > 0 && p[text - 1] == '\n')
			text--;
		fprintf(stderr, "Fehler in Eingabestrom: %.*s\n", static_cast<int>(text), p);
		exit(1);
	}
	if (!convert(colon[1] + 1, colon[2], value)) {
		fprintf(stderr, "Fehler in Eingabestrom: %.*s\n",
			static_cast<int>(colon[2] - colon[1] - 1), colon[1] + 1);
		exit(1);
	}
	if (value >= 0 && value < numbers && num[value] != UINT32_MAX)
		num[value]++;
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
		ssize_t k = read(0, buf.data() + have, buf.size() - have);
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
		size_t pos = 0;
		for (;;) {
			size_t left = have - pos;
			const char *p = buf.data() + pos;
			auto nl = static_cast<const char *>(memchr(p, '\n', left < record_max ? left : record_max));
			size_t len = nl ? static_cast<size_t>(nl - p) + 1 : left;
			if (!nl && left < record_max && !(eof && left > 0))
				break;
			if (len > record_max)
				len = record_max;
			record(p, len);
			pos += len;
		}
		memmove(buf.data(), buf.data() + pos, have - pos);
		have -= pos;
	}

	int free = start;
	while (free < numbers && num[free] != 0)
		free++;
	if (free == numbers) {
		fprintf(stderr, "Keine freie Nummer von %d bis %d\n", start, numbers - 1);
		return 1;
	}
	printf("%d\n", free);
	if (fflush(stdout) != 0) {
		fprintf(stderr, "Fehler beim Schreiben der Ausgabe: %s\n", strerror(errno));
		return 1;
	}
	return 0;
}
