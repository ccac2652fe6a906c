// SPDX-License-Identifier: ISC
#include "run.h"

#include <gtest/gtest.h>
#include <random>
#include <sched.h>
#include <sys/wait.h>
#include <unistd.h>
#include <string>

using namespace std::string_literals;

namespace {

// Fills in the program, its argv and its input, and leaves the rest of j, such as a terminal or a
// memory limit, as the caller set it. A path already in j is kept; argv and input are overwritten.
Result lint(const std::string &input, Job j = {})
{
	if (j.path.empty())
		j.path = bin("patlint");
	j.argv = {"patlint"};
	j.input = input;
	return run(j);
}

// Case borrows the text of what, which must outlive the call to check.
struct Case {
	const char *what;
	std::string input;
	int status;
};

void check(const std::vector<Case> &cases)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Result res = lint(c.input);
		EXPECT_EQ(res.status, c.status);
		EXPECT_EQ(res.out, "");
		EXPECT_EQ(res.err, "");
	}
}

TEST(Patlint, Verdicts)
{
	// Status 1 means that the input starts with a list and has bytes left over; 0 means that no
	// list starts it or that the list is everything. For "comp." the longest list is "comp", 4 of
	// 5 bytes, hence 1. The s suffix keeps the bytes from a NUL on, which a plain literal would
	// lose.
	check({
		{"empty", "", 0},
		{"newline", "\n", 0},
		{"list and newline", "comp.lang.c,news.*\n", 1},
		{"list alone", "comp.lang.c,news.*", 0},
		{"list, CR, LF", "comp.lang.c\r\n", 1},
		{"list, space, text", "alt.test more text", 1},
		{"list, further lines", "alt.test\nsecond line\n", 1},
		{"name, dot, newline", "comp.\n", 1},
		{"name, dot at end", "comp.", 1},
		{"list, comma, newline", "comp,\n", 1},
		{"list, comma at end", "comp,", 1},
		{"name, star, name", "comp*lang\n", 1},
		{"leading space", " comp\n", 0},
		{"leading tab", "\tcomp\n", 0},
		{"leading comma", ",comp\n", 0},
		{"leading dot", ".comp\n", 0},
		{"leading high byte", "\xe9t\xe9\n", 0},
		{"leading 0xff", "\xff", 0},
		{"lone bang, newline", "!\n", 0},
		{"lone bang", "!", 0},
		{"bang bang name", "!!comp\n", 0},
		{"bang comma", "!,comp\n", 0},
		{"lone star, newline", "*\n", 1},
		{"bang star, newline", "!*\n", 1},
		{"lone star", "*", 0},
		{"bang star", "!*", 0},
		{"one-character name, newline", "a\n", 1},
		{"one-character name", "a", 0},
		{"name, NUL", "comp\0"s, 1},
		{"NUL first", "\0comp\n"s, 0},
		{"digit first", "3com\n", 1},
		{"dash first", "-x\n", 1},
		{"plus first", "+x\n", 1},
		{"underscore first", "_x\n", 1},
		{"star then dot", "*.comp\n", 1},
		{"double dot", "a..b\n", 1},
		{"double comma", "a,,b\n", 1},
		{"bang inside", "a,b!c\n", 1},
		{"prefix star", "comp.lang.*\n", 1},
		{"dotted name is all", "a.b.c.d.e", 0},
		{"list of names is all", "a,b,c,d", 0},
		{"mixed list is all", "a.b,c.d,*,!e.*,!f", 0},
		{"dotted name, newline", "a.b.c.d.e\n", 1},
		{"mixed list, newline", "a.b,c.d,*,!e.*,!f\n", 1},
		{"[ after a name", "a[", 1},
		{"` after a name", "a`", 1},
		{"/ after a name", "a/", 1},
		{"@ after a name", "a@", 1},
		{"{ after a name", "a{", 1},
		{"long list, newline", std::string(20000, 'x') + ".y,!z*\n", 1},
		{"long list alone", std::string(40000, 'x'), 0},
		{"long list of patterns", [] {
			 // Each round adds 10 bytes to the first one, so the loop stops at 100001, before the
			 // newline.
			 std::string s = "a";
			 while (s.size() < 100000)
				 s += ",!grp.sub*";
			 return s + "\n";
		 }(), 1},
	});
}

// A list that is all of the input says 0, and 1 with any byte after it;
// where the longest list stops short of the end, 1 either way.
TEST(Patlint, ListsThatEndTheInput)
{
	// The joined strings behind c_str() are temporaries that live until check returns, so the
	// borrowed names stay valid.
	for (const std::string list : {"comp.*,!comp.os.ms-windows.*,sci.*", "a.b.*", "a.b.c*",
				       "!x.y.*,z", "*,a", "a,b.*", "!*,!a.b", "a-b.c+d._e"})
		check({
			{list.c_str(), list, 0},
			{(list + " and a newline").c_str(), list + "\n", 1},
			{(list + " and a space").c_str(), list + " ", 1},
		});
	// Here the list breaks off inside the input: in "a,,b" it is "a", 1 of 4 bytes, so the verdict
	// is 1 even without a newline.
	for (const std::string prefix : {"a,,b", "a.,b", "a.b..c", "a*b", "a.*.b", "a,!!b", "a!b", "*.b"})
		check({
			{prefix.c_str(), prefix, 1},
			{(prefix + " and a newline").c_str(), prefix + "\n", 1},
		});
}

TEST(Patlint, FeedConfigurationLists)
{
	const std::string list = "*,!junk,!control*,!local.*";
	check({
		{"list alone", list, 0},
		{"list and newline", list + "\n", 1},
		{"site:list:flags", "news.example.net/peer:" + list + ":Tf,Wnm\n", 1},
		{"list:flags", list + ":Tf,Wnm\n", 1},
		{"comment line", "# " + list + "\n", 0},
		{"indented", "  " + list + "\n", 0},
	});
}

// Independent recognizer, from the byte-follow table of the list syntax.
bool is_name(unsigned char c)
{
	return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
	       (c >= '0' && c <= '9') || c == '-' || c == '+' || c == '_';
}

// Tells whether b may come directly after a within a list. Neighbouring pairs are enough to
// describe the syntax, so model needs no other state. A star may be followed by a comma alone, and
// a bang may follow a comma but not a name.
bool may_follow(unsigned char a, unsigned char b)
{
	if (is_name(a))
		return is_name(b) || b == '.' || b == ',' || b == '*';
	switch (a) {
	case '.':
	case '!':
		return is_name(b) || b == '*';
	case ',':
		return is_name(b) || b == '*' || b == '!';
	case '*':
		return b == ',';
	}
	return false;
}

// Gives the expected status in two steps: the longest stretch of allowed neighbours, then a cut
// back to where a list can end. For "a.*.b" the stretch is "a.*", as a dot may not follow a star;
// the list is 3 of 5 bytes, so the result is 1.
int model(const std::string &s)
{
	if (s.empty())
		return 0;
	auto first = static_cast<unsigned char>(s[0]);
	if (!is_name(first) && first != '*' && first != '!')
		return 0;
	size_t stretch = 1;
	while (stretch < s.size() && may_follow(s[stretch - 1], s[stretch]))
		stretch++;
	// A list ends in a name byte or a star, so trailing dots, commas and bangs are given back.
	// "comp,\n" has a stretch of 5 but a list of 4; "!\n" has no list at all, which leaves 0.
	size_t list = 0;
	for (size_t i = 0; i < stretch; i++)
		if (is_name(s[i]) || s[i] == '*')
			list = i + 1;
	return list > 0 && list < s.size();
}

TEST(Patlint, MatchesModelOnRandomInput)
{
	// The fixed seed makes a failing input come up again on the next run.
	std::mt19937 rng(20261218);
	const std::string common = "ab.,.!*\n";
	// Every printable byte, so that a wrong range in the name class shows.
	std::string rare = "\0\t\r\x80\xff"s;
	for (char c = ' '; c <= '~'; c++)
		rare += c;
	// One character repeated one to three times, such as "999".
	auto name = [&] { return std::string(1 + rng() % 3, "ab-9"[rng() % 4]); };
	// A list by its grammar, so that whole lists end the input often.
	auto list = [&] {
		std::string s;
		for (unsigned p = 0, n = 1 + rng() % 4; p < n; p++) {
			s += p ? "," : "";
			s += rng() % 3 ? "" : "!";
			unsigned names = rng() % 4;
			// A pattern without names must have a star, or it would be empty. This also keeps the
			// whole list nonempty, which the modulo by s.size() below relies on.
			bool star = rng() % 2 || names == 0;
			// The last name gets a dot only when a star part follows: two names give "aa.b"
			// without a star, and "aa.b.*" or "aa.b.99*" with one.
			for (unsigned k = 0; k < names; k++)
				s += name() + (k + 1 < names || star ? "." : "");
			if (star)
				s += rng() % 2 ? "*" : name() + "*";
		}
		return s;
	};
	for (int i = 0, n = rounds(3000); i < n; i++) {
		std::string s;
		if (i % 2) {
			// A list, perhaps with one byte changed or one byte after it.
			s = list();
			if (rng() % 3 == 0)
				s[rng() % s.size()] = common[rng() % common.size()];
			if (rng() % 3 == 0)
				s += rng() % 2 ? common[rng() % common.size()] : rare[rng() % rare.size()];
		} else {
			// Lengths run from 0 to 23, so empty input is met too; seven bytes in ten come from
			// the common set.
			for (size_t j = 0, len = rng() % 24; j < len; j++) {
				unsigned k = rng() % 10;
				s += k < 7 ? common[rng() % common.size()] : rare[rng() % rare.size()];
			}
		}
		Result res = lint(s);
		ASSERT_EQ(res.status, model(s)) << "input: " << testing::PrintToString(s);
		ASSERT_EQ(res.out, "");
	}
}

TEST(Patlint, UnreadableInput)
{
	Job j;
	// A directory can be opened for reading, but reading it fails, which brings out the scanner's
	// error path.
	j.stdin_file = "/";
	Result res = lint("", j);
	EXPECT_EQ(res.status, 2);
	EXPECT_EQ(res.err, "input in flex scanner failed\n");
	EXPECT_EQ(res.out, "");
}

TEST(Patlint, TokenOutgrowsMemory)
{
#ifdef SANITIZED
	GTEST_SKIP() << "the sanitizers need more address space than the limit leaves";
#endif
	if (emulator())
		GTEST_SKIP() << "an address-space limit would bind the emulator, not the program alone";
	// The input is a single name of 200 MiB, which the scanner must hold whole as one token, under
	// a limit of 64 MiB.
	Job j;
	j.address_space = 64 << 20;
	Result res = lint(std::string(200 << 20, 'a'), j);
	EXPECT_EQ(res.status, 2);
	EXPECT_EQ(res.err, "fatal error - scanner input buffer overflow\n");
	EXPECT_EQ(res.out, "");
}

// Reads of stdin that a signal interrupts, every other one from the first
// on, at a file, a pipe and a terminal: each is made again, and the verdict
// is as ever.  A list that ends the input needs a read after the one that
// brought it, so that reads interrupted after and between fills are met.
TEST(Patlint, RetriesInterruptedReads)
{
	if (std::string why = no_strace(); !why.empty())
		GTEST_SKIP() << why;
	const std::string input = "comp.lang.*";
	// mkstemp writes the final name over the X's, so this must be a writable array.
	char in[] = "/tmp/patlint-input-XXXXXX";
	int fd = mkstemp(in);
	ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
	close(fd);
	struct Row {
		const char *kind;
		std::string input;
		int status;
	};
	// The file row leaves its input empty because the bytes come from the temporary file. On a
	// terminal the first ^D hands over the unfinished line and the second, with nothing pending,
	// reads as end of input.
	for (const Row &r : {Row{"file", "", 0}, Row{"pipe", input, 0}, Row{"terminal", input + "\n", 1},
			     Row{"terminal, the list ended by ^D", input + "\x04\x04", 0}}) {
		SCOPED_TRACE(r.kind);
		Job j;
		j.path = bin("patlint");
		j.argv = {"patlint"};
		j.input = r.input;
		// The first letter of kind picks the sort of stdin: t for both terminal rows, f for the
		// file, otherwise a pipe.
		j.tty = r.kind[0] == 't';
		if (r.kind[0] == 'f')
			j.stdin_file = in;
		j.timeout_ms = 10000;
		// The injection counts reads on any descriptor, so the place of the first one on stdin has
		// to be found beforehand. With k = 3, reads 3, 5 and 7 fail and 4 and 6 go through, which
		// lets each retry succeed.
		int k = first_read_of_stdin(j);
		ASSERT_GT(k, 0);
		Result res = run(traced(j, {"-e", "inject=read:error=EINTR:when=" + std::to_string(k) + "+2"}));
		EXPECT_EQ(res.status, r.status);
		EXPECT_EQ(res.err, "");
	}
	unlink(in);
}

TEST(Patlint, AnswersAtTerminalAfterFirstLine)
{
	// No ^D is sent, so the verdict has to come from the line itself; waiting for the end of input
	// would show as a timeout.
	for (auto [line, status] : {std::pair{"comp.lang.*\n", 1}, {"!\n", 0}}) {
		Job j;
		j.tty = true;
		j.timeout_ms = 10000;
		Result res = lint(line, j);
		EXPECT_FALSE(res.timed_out) << line;
		EXPECT_EQ(res.status, status) << line;
	}
}

} // namespace
