// SPDX-License-Identifier: ISC
#include "run.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <unistd.h>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

using namespace std::string_literals;

namespace {

const std::string name = "/opt/kit/bin/chardice";

Result dice(std::vector<std::string> args, Job j = {})
{
	if (j.path.empty())
		j.path = bin("chardice");
	j.argv = {name};
	j.argv.insert(j.argv.end(), args.begin(), args.end());
	return run(j);
}

bool allowed(char c)
{
	return c >= 33 && c <= 125 && c != '"' && c != '\'' && c != '\\';
}

// Every line has `length` allowed characters and a newline; returns the count.
size_t lines_of(const std::string &out, size_t length)
{
	if (out.size() % (length + 1) != 0)
		return SIZE_MAX;
	for (size_t i = 0; i < out.size(); i++) {
		bool end = i % (length + 1) == length;
		if (end ? out[i] != '\n' : !allowed(out[i]))
			return SIZE_MAX;
	}
	return out.size() / (length + 1);
}

struct Case {
	const char *what;
	std::vector<std::string> args;
	int status;
	std::string err;
	size_t length = 0, lines = 0;
};

TEST(Chardice, Arguments)
{
	const std::string usage = "Usage: " + name + " maxlength [count]\n";
	auto bad_length = [](const std::string &arg) { return name + ": invalid maxlength " + arg + "\n"; };
	auto bad_count = [](const std::string &arg) { return name + ": invalid count " + arg + "\n"; };
	const std::vector<Case> cases = {
		{"no argument", {}, 1, usage},
		{"three arguments", {"8", "2", "3"}, 1, usage},
		{"four arguments", {"x", "y", "z", "w"}, 1, usage},
		{"length below 4", {"3"}, 1, bad_length("3")},
		{"length above 16", {"17"}, 1, bad_length("17")},
		{"shortest length", {"4"}, 0, "", 4, 1},
		{"longest length", {"16"}, 0, "", 16, 1},
		{"letters after the digits", {"8abc"}, 0, "", 8, 1},
		{"leading space, a fraction", {" 12.5"}, 0, "", 12, 1},
		{"plus sign", {"+9"}, 0, "", 9, 1},
		{"leading blanks, trailing words", {"\t 10 trailing"}, 0, "", 10, 1},
		{"letter first, quoted as typed", {"  x8 "}, 1, bad_length("  x8 ")},
		{"empty length", {""}, 1, bad_length("")},
		{"letters only", {"abc"}, 1, bad_length("abc")},
		{"hexadecimal", {"0x10"}, 1, bad_length("0x10")},
		{"negative length", {"-8"}, 1, bad_length("-8")},
		{"2^32 + 4, not wrapped to 4", {"4294967300"}, 1, bad_length("4294967300")},
		{"2^32 + 8, not wrapped to 8", {"4294967304"}, 1, bad_length("4294967304")},
		{"-2^32 + 8, not wrapped to 8", {"-4294967288"}, 1, bad_length("-4294967288")},
		{"far beyond 64 bits", {"99999999999999999999999"}, 1, bad_length("99999999999999999999999")},
		{"bad length and count: the length's message", {"3", "0"}, 1, bad_length("3")},
		{"count 1", {"8", "1"}, 0, "", 8, 1},
		{"count 5", {"8", "5"}, 0, "", 8, 5},
		{"letters after the count", {"8", "3x"}, 0, "", 8, 3},
		{"leading space in the count", {"8", " 2"}, 0, "", 8, 2},
		{"count 0", {"8", "0"}, 1, bad_count("0")},
		{"negative count", {"8", "-1"}, 1, bad_count("-1")},
		{"count of letters", {"8", "abc"}, 1, bad_count("abc")},
		{"empty count", {"8", ""}, 1, bad_count("")},
		{"-2^32 + 1, not wrapped to 1", {"8", "-4294967295"}, 1, bad_count("-4294967295")},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Result res = dice(c.args);
		EXPECT_EQ(res.status, c.status);
		EXPECT_EQ(res.err, c.err);
		if (c.status == 0) {
			EXPECT_EQ(lines_of(res.out, c.length), c.lines);
		} else {
			EXPECT_EQ(res.out, "");
		}
	}
}

TEST(Chardice, EmptyArgumentVector)
{
	Result res = run_without_arguments("chardice");
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.out, "");
	// Linux hands a program started without arguments an empty argv[0].
	EXPECT_TRUE(res.err == "Usage: chardice maxlength [count]\n" ||
		    res.err == "Usage:  maxlength [count]\n")
		<< res.err;
}

// Counts beyond 32 bits are held to 2147483647: far more lines than a reader
// takes, so the run ends when the reader goes away.
TEST(Chardice, HugeCountRunsUntilReaderLeaves)
{
	for (const char *count : {"2147483647", "4294967296", "99999999999999999999"}) {
		Job j;
		j.max_out = 1 << 20;
		Result res = dice({"4", count}, j);
		EXPECT_EQ(res.signal, SIGPIPE) << count;
		EXPECT_EQ(res.err, "") << count;
		EXPECT_EQ(lines_of(res.out.substr(0, res.out.size() / 5 * 5), 4), res.out.size() / 5);
	}
}

TEST(Chardice, WriteFailures)
{
	Job full;
	full.stdout_file = "/dev/full";
	Result res = dice({"16", "10000"}, full);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, name + ": write error: No space left on device\n");

	Job pipe;
	pipe.max_out = 100;
	pipe.ignore_sigpipe = true;
	res = dice({"16", "1000000"}, pipe);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, name + ": write error: Broken pipe\n");
}

// What the kernel may answer a write or a draw besides a failure: an
// interruption is asked again, and a call that gives nothing again and
// again ends the run rather than spinning.
TEST(Chardice, InterruptedAndFruitlessCalls)
{
	if (std::string why = no_strace(); !why.empty())
		GTEST_SKIP() << why;
	struct Row {
		const char *inject;
		int status;
		std::string err;
	};
	const Row rows[] = {
		{"inject=write:error=EINTR:when=1", 0, ""},
		{"inject=getrandom:error=EINTR:when=1", 0, ""},
		{"inject=write:retval=0:when=1", 1, ": write error: nothing written\n"},
		{"inject=getrandom:retval=0", 1, ": cannot read random source: no bytes returned\n"},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.inject);
		Job j;
		j.path = bin("chardice");
		j.argv = {name, "8", "2000"};
		j.timeout_ms = 10000;
		Result res = run(traced(j, {"-e", r.inject}));
		EXPECT_FALSE(res.timed_out);
		EXPECT_EQ(res.status, r.status);
		EXPECT_EQ(res.err, r.err.empty() ? "" : j.path + r.err);
		EXPECT_EQ(lines_of(res.out, 8), r.status == 0 ? 2000U : 0U);
	}
}

// The random source, replaced by a preloaded getrandom that serves chosen
// words.
class Words {
	std::string path_;

public:
	// The program may ask for a few words more than it uses: `spare` of
	// them follow the chosen ones.
	explicit Words(std::vector<uint64_t> words, size_t spare = 0)
	{
		words.insert(words.end(), spare, 0);
		char tmpl[] = "/tmp/chardice-words-XXXXXX";
		int fd = mkstemp(tmpl);
		EXPECT_GE(fd, 0);
		path_ = tmpl;
		std::string text;
		for (uint64_t w : words)
			text += std::to_string(w) + "\n";
		EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
		close(fd);
	}
	~Words() { unlink(path_.c_str()); }
	Words(const Words &) = delete;
	Words &operator=(const Words &) = delete;
	Job job(std::vector<std::string> env = {}) const
	{
		Job j;
		j.env = {"LD_PRELOAD=" + lib("dicewords"), "DICE_WORDS=" + path_};
		j.env.insert(j.env.end(), env.begin(), env.end());
		return j;
	}
};

constexpr uint64_t span9 = 520411082988487293ULL;	// 93^9
constexpr uint64_t bound = UINT64_MAX / span9 * span9;	// 35 * 93^9

// The drawing rule: a word below the bound gives nine characters, its
// base-93 digits from the least significant up, each the code 33 + digit
// with the three quoting characters as '%'; any other word gives none.
std::string expected(const std::vector<uint64_t> &words)
{
	std::string s;
	for (uint64_t w : words) {
		if (w >= bound)
			continue;
		for (int i = 0; i < 9; i++, w /= 93) {
			char c = static_cast<char>(33 + w % 93);
			s += c == '"' || c == '\'' || c == '\\' ? '%' : c;
		}
	}
	return s;
}

std::string as_lines(const std::string &chars, size_t length, size_t lines)
{
	std::string s;
	for (size_t i = 0; i < lines; i++)
		s += chars.substr(i * length, length) + "\n";
	return s;
}

TEST(Chardice, DrawingRuleOnChosenWords)
{
	// At, just below and far below the bound; the digits of the quoting
	// characters (1, 6, 59) and of the ends of the range (0, 92).
	const std::vector<uint64_t> edge = {
		bound - 1, bound, bound + 1, UINT64_MAX, 0, span9 - 1, span9,
		1 + 6 * 93 + 59 * 93 * 93 + 92 * 93 * 93 * 93, bound - span9, 12345678901234567ULL,
	};
	const std::string want = expected(edge);
	ASSERT_EQ(want.size(), 7 * 9U);
	ASSERT_EQ(want.substr(0, 45), "}}}}}}}}}" "!!!!!!!!!" "}}}}}}}}}" "!!!!!!!!!" "%%%}!!!!!");
	Words words(edge, 8);
	for (size_t length : {4, 9, 16}) {
		SCOPED_TRACE(length);
		size_t lines = want.size() / length;
		Result res = dice({std::to_string(length), std::to_string(lines)}, words.job());
		EXPECT_EQ(res.status, 0);
		EXPECT_EQ(res.err, "");
		EXPECT_EQ(res.out, as_lines(want, length, lines));
	}
}

// Over many refills of the program's word pool, short reads included: the
// words are used in order, none twice and none skipped.  Short writes go on
// where they ended.
TEST(Chardice, DrawingRuleAcrossRefills)
{
	std::vector<uint64_t> stream;
	uint64_t x = 88172645463325252ULL;
	for (int i = 0; i < 40000; i++) {
		x ^= x << 13;
		x ^= x >> 7;
		x ^= x << 17;
		stream.push_back(i % 97 == 0 ? bound + x % (UINT64_MAX - bound) : x);
	}
	const std::string want = expected(stream);
	Words words(stream, 8);
	for (auto [chunk, most] : {std::pair{"65536", "65536"}, {"13", "65536"}, {"65536", "7"}, {"8", "4093"}}) {
		SCOPED_TRACE("getrandom "s + chunk + ", write " + most);
		size_t lines = want.size() / 16;
		Result res = dice({"16", std::to_string(lines)}, words.job({"DICE_CHUNK="s + chunk, "DICE_WRITE="s + most}));
		EXPECT_EQ(res.status, 0);
		EXPECT_EQ(res.err, "");
		EXPECT_TRUE(res.out == as_lines(want, 16, lines)) << "output differs from the words";
	}
}

TEST(Chardice, RandomSourceFails)
{
	Words none({});
	Result res = dice({"16", "3"}, none.job({"DICE_FAIL=ENOSYS"}));
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.out, "");
	EXPECT_EQ(res.err, name + ": cannot read random source: Function not implemented\n");

	// The source gives out in the middle of a run: what was written is
	// whole lines, the words' own.
	std::vector<uint64_t> some(20000, 4242424242424242ULL);
	Words words(some);
	res = dice({"16", "1000000"}, words.job());
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, name + ": cannot read random source: Input/output error\n");
	EXPECT_GT(res.out.size(), 0U);
	EXPECT_EQ(res.out.size() % 17, 0U);
	EXPECT_EQ(res.out, as_lines(expected(some), 16, res.out.size() / 17));
}

// Statistics.  Every threshold is the chi-square quantile at a tail chance
// of one in a thousand million (Wilson-Hilferty), which keeps the chance
// that any of the few dozen tests below fails by luck under 1e-7.
double critical(double df)
{
	const double z = 5.998;
	double h = 2 / (9 * df);
	return df * std::pow(1 - h + z * std::sqrt(h), 3);
}

constexpr double p_of(int c)
{
	return c == '%' ? 4.0 / 93 : 1.0 / 93;
}

// Goodness of fit of counts n[256] against the output distribution.
double chi_single(const std::array<double, 256> &n, double total)
{
	double chi = 0;
	for (int c = 0; c < 256; c++) {
		if (!allowed(static_cast<char>(c)))
			continue;
		double e = total * p_of(c);
		chi += (n[c] - e) * (n[c] - e) / e;
	}
	return chi;
}

// Goodness of fit of pair counts n[256 * a + b] against independent draws.
double chi_pairs(const std::vector<double> &n, double total)
{
	double chi = 0;
	for (int a = 33; a <= 125; a++)
		for (int b = 33; b <= 125; b++) {
			if (!allowed(static_cast<char>(a)) || !allowed(static_cast<char>(b)))
				continue;
			double e = total * p_of(a) * p_of(b);
			double d = n[a * 256 + b] - e;
			chi += d * d / e;
		}
	return chi;
}

// Ten million characters from one run.
class Sample {
	std::string out_;

public:
	static constexpr size_t length = 16, lines = 625000;
	Sample()
	{
		Result res = dice({std::to_string(length), std::to_string(lines)});
		EXPECT_EQ(res.status, 0);
		EXPECT_EQ(lines_of(res.out, length), lines);
		out_ = res.out;
	}
	unsigned char at(size_t line, size_t pos) const
	{
		return static_cast<unsigned char>(out_[line * (length + 1) + pos]);
	}
};

const Sample &sample()
{
	static const Sample s;
	return s;
}

// Large enough that one character drawn 2% too often fails.
TEST(Chardice, CharacterFrequencies)
{
	const Sample &s = sample();
	std::array<double, 256> n{};
	for (size_t l = 0; l < s.lines; l++)
		for (size_t p = 0; p < s.length; p++)
			n[s.at(l, p)]++;
	const auto total = static_cast<double>(s.lines * s.length);
	int seen = 0;
	for (int c = 0; c < 256; c++) {
		if (!allowed(static_cast<char>(c))) {
			EXPECT_EQ(n[c], 0) << c;
			continue;
		}
		seen += n[c] > 0;
		double e = total * p_of(c), sd = std::sqrt(e * (1 - p_of(c)));
		EXPECT_LT(std::abs(n[c] - e), 6.1 * sd) << "character " << static_cast<char>(c);
	}
	EXPECT_EQ(seen, 90);
	EXPECT_LT(chi_single(n, total), critical(89));
	EXPECT_NEAR(n['%'] / n['a'], 4, 0.2);
}

// Each position of a line alone, and pairs of positions at every distance
// within a line, at the same position of neighbouring lines and across the
// line break.  No character is in two pairs of one test.
TEST(Chardice, PositionsAndPairs)
{
	const Sample &s = sample();
	for (size_t pos = 0; pos < s.length; pos++) {
		std::array<double, 256> n{};
		for (size_t l = 0; l < s.lines; l++)
			n[s.at(l, pos)]++;
		EXPECT_LT(chi_single(n, static_cast<double>(s.lines)), critical(89)) << "position " << pos;
	}
	auto pairs = [&](const char *what, auto each) {
		std::vector<double> n(size_t{256} * 256);
		double total = 0;
		each([&](unsigned char a, unsigned char b) {
			n[a * 256 + b]++;
			total++;
		});
		EXPECT_LT(chi_pairs(n, total), critical(90 * 90 - 1)) << what;
	};
	for (size_t d = 1; d < s.length; d++)
		pairs(("distance " + std::to_string(d)).c_str(), [&](auto count) {
			for (size_t l = 0; l < s.lines; l++)
				for (size_t p = 0; p + d < s.length; p++)
					if (p / d % 2 == 0)
						count(s.at(l, p), s.at(l, p + d));
		});
	pairs("same position, next line", [&](auto count) {
		for (size_t l = 0; l + 1 < s.lines; l += 2)
			for (size_t p = 0; p < s.length; p++)
				count(s.at(l, p), s.at(l + 1, p));
	});
	pairs("across the line break", [&](auto count) {
		for (size_t l = 0; l + 1 < s.lines; l += 2)
			count(s.at(l, s.length - 1), s.at(l + 1, 0));
	});
}

// A stretch of output used twice: with ninety characters, a repeat of
// twelve in a few million is a chance of about 1e-11.
TEST(Chardice, NoRepeatedStretch)
{
	const Sample &s = sample();
	constexpr size_t window = 12, lines = 160000;
	std::string chars;
	for (size_t l = 0; l < lines; l++)
		for (size_t p = 0; p < s.length; p++)
			chars += static_cast<char>(s.at(l, p));
	std::vector<std::pair<uint64_t, uint32_t>> keys;
	for (size_t i = 0; i + window <= chars.size(); i++) {
		uint64_t h = 1469598103934665603ULL;
		for (size_t k = 0; k < window; k++)
			h = (h ^ static_cast<unsigned char>(chars[i + k])) * 1099511628211ULL;
		keys.emplace_back(h, static_cast<uint32_t>(i));
	}
	std::sort(keys.begin(), keys.end());
	for (size_t i = 1; i < keys.size(); i++) {
		if (keys[i].first != keys[i - 1].first)
			continue;
		ASSERT_NE(chars.compare(keys[i].second, window, chars, keys[i - 1].second, window), 0)
			<< "repeated at " << keys[i - 1].second << " and " << keys[i].second;
	}
}

// The usual use: many runs of one line each.  Each position on its own,
// and no line twice.
TEST(Chardice, ManyOneLineRuns)
{
	constexpr size_t runs = 600, length = 16;
	std::vector<std::string> seen;
	std::array<std::array<double, 256>, length> n{};
	for (size_t r = 0; r < runs; r++) {
		Result res = dice({std::to_string(length)});
		ASSERT_EQ(res.status, 0);
		ASSERT_EQ(lines_of(res.out, length), 1U);
		for (size_t p = 0; p < length; p++)
			n[p][static_cast<unsigned char>(res.out[p])]++;
		seen.push_back(res.out);
	}
	for (size_t p = 0; p < length; p++)
		EXPECT_LT(chi_single(n[p], runs), critical(89)) << "position " << p;
	std::sort(seen.begin(), seen.end());
	EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

} // namespace
