#include "run.h"

#include <array>
#include <cmath>
#include <csignal>
#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

const std::string name = "/opt/kit/bin/chardice";

Result dice(std::vector<std::string> args, Job j = {})
{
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
	std::vector<std::string> args;
	int status;
	std::string err;	// the message after the invocation name
	size_t length = 0, lines = 0;
};

TEST(Chardice, Arguments)
{
	const std::string usage = "Usage: " + name + " maxlength [count]\n";
	const std::vector<Case> cases = {
		{{}, 1, usage},
		{{"8", "2", "3"}, 1, usage},
		{{"x", "y", "z", "w"}, 1, usage},
		{{"3"}, 1, ": invalid maxlength 3\n"},
		{{"17"}, 1, ": invalid maxlength 17\n"},
		{{"4"}, 0, "", 4, 1},
		{{"16"}, 0, "", 16, 1},
		{{"8abc"}, 0, "", 8, 1},
		{{" 12.5"}, 0, "", 12, 1},
		{{"+9"}, 0, "", 9, 1},
		{{"\t 10 trailing"}, 0, "", 10, 1},
		{{"  x8 "}, 1, ": invalid maxlength   x8 \n"},
		{{""}, 1, ": invalid maxlength \n"},
		{{"abc"}, 1, ": invalid maxlength abc\n"},
		{{"0x10"}, 1, ": invalid maxlength 0x10\n"},
		{{"-8"}, 1, ": invalid maxlength -8\n"},
		{{"4294967300"}, 1, ": invalid maxlength 4294967300\n"},
		{{"4294967304"}, 1, ": invalid maxlength 4294967304\n"},
		{{"-4294967288"}, 1, ": invalid maxlength -4294967288\n"},
		{{"99999999999999999999999"}, 1, ": invalid maxlength 99999999999999999999999\n"},
		{{"3", "0"}, 1, ": invalid maxlength 3\n"},
		{{"8", "1"}, 0, "", 8, 1},
		{{"8", "5"}, 0, "", 8, 5},
		{{"8", "3x"}, 0, "", 8, 3},
		{{"8", " 2"}, 0, "", 8, 2},
		{{"8", "0"}, 1, ": invalid count 0\n"},
		{{"8", "-1"}, 1, ": invalid count -1\n"},
		{{"8", "abc"}, 1, ": invalid count abc\n"},
		{{"8", ""}, 1, ": invalid count \n"},
		{{"8", "-4294967295"}, 1, ": invalid count -4294967295\n"},
	};
	for (const auto &c : cases) {
		SCOPED_TRACE(testing::PrintToString(c.args));
		Result res = dice(c.args);
		EXPECT_EQ(res.status, c.status);
		if (c.status == 0) {
			EXPECT_EQ(res.err, "");
			EXPECT_EQ(lines_of(res.out, c.length), c.lines);
		} else {
			EXPECT_EQ(res.err, c.err[0] == ':' ? name + c.err : c.err);
			EXPECT_EQ(res.out, "");
		}
	}
}

TEST(Chardice, EmptyArgumentVector)
{
	Job j;
	j.path = bin("chardice");
	Result res = run(j);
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

TEST(Chardice, RandomSourceRefused)
{
	Job j;
	j.path = NOGETRANDOM;
	j.argv = {"nogetrandom", bin("chardice"), name, "16", "3"};
	Result res = run(j);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.out, "");
	EXPECT_EQ(res.err, name + ": cannot read random source: Function not implemented\n");
}

// Upper quantile of the chi-square distribution with df degrees of freedom
// at a tail chance of one in ten million (Wilson-Hilferty).
double critical(double df)
{
	const double z = 5.199;
	double h = 2 / (9 * df);
	return df * std::pow(1 - h + z * std::sqrt(h), 3);
}

constexpr double p_of(int c)
{
	return c == '%' ? 4.0 / 93 : 1.0 / 93;
}

// 2.56 million characters.
class Sample {
	std::string out_;

public:
	static constexpr size_t length = 16, lines = 160000;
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

TEST(Chardice, CharacterFrequencies)
{
	const Sample &s = sample();
	std::array<double, 256> n{};
	for (size_t l = 0; l < s.lines; l++)
		for (size_t p = 0; p < s.length; p++)
			n[s.at(l, p)]++;
	double total = static_cast<double>(s.lines * s.length), chi = 0;
	int seen = 0;
	for (int c = 0; c < 256; c++) {
		if (!allowed(static_cast<char>(c))) {
			EXPECT_EQ(n[c], 0) << c;
			continue;
		}
		seen += n[c] > 0;
		double e = total * p_of(c);
		chi += (n[c] - e) * (n[c] - e) / e;
	}
	EXPECT_EQ(seen, 90);
	EXPECT_LT(chi, critical(89));
	EXPECT_NEAR(n['%'] / n['a'], 4, 0.2);
}

TEST(Chardice, NeighbourPairs)
{
	const Sample &s = sample();
	std::vector<double> n(size_t{256} * 256);
	for (size_t l = 0; l < s.lines; l++)
		for (size_t p = 0; p + 1 < s.length; p += 2)
			n[s.at(l, p) * 256 + s.at(l, p + 1)]++;
	const auto total = static_cast<double>(s.lines * s.length) / 2;
	double chi = 0;
	for (int a = 33; a <= 125; a++)
		for (int b = 33; b <= 125; b++) {
			if (!allowed(static_cast<char>(a)) || !allowed(static_cast<char>(b)))
				continue;
			double e = total * p_of(a) * p_of(b);
			double d = n[a * 256 + b] - e;
			chi += d * d / e;
		}
	EXPECT_LT(chi, critical(90 * 90 - 1));
}

// The first and the last position of a line are drawn like all the others.
TEST(Chardice, PositionAgainstTheOthers)
{
	const Sample &s = sample();
	for (size_t pos : {size_t{0}, s.length - 1}) {
		std::array<double, 256> one{}, rest{};
		for (size_t l = 0; l < s.lines; l++)
			for (size_t p = 0; p < s.length; p++)
				(p == pos ? one : rest)[s.at(l, p)]++;
		const auto n1 = static_cast<double>(s.lines), n2 = static_cast<double>(s.lines * (s.length - 1));
		double chi = 0;
		for (int c = 0; c < 256; c++) {
			double k = one[c] + rest[c];
			if (k == 0)
				continue;
			double e1 = k * n1 / (n1 + n2), e2 = k * n2 / (n1 + n2);
			chi += (one[c] - e1) * (one[c] - e1) / e1 + (rest[c] - e2) * (rest[c] - e2) / e2;
		}
		EXPECT_LT(chi, critical(89)) << "position " << pos;
	}
}

} // namespace
