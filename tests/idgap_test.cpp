// SPDX-License-Identifier: ISC
#include "run.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <fstream>
#include <gtest/gtest.h>
#include <numeric>
#include <random>
#include <sstream>
#include <string>
#include <unistd.h>

using namespace std::string_literals;

namespace {

// Passed as argv[0], while the file that is run comes from bin(). The usage text below is built on
// this constant, so the tests expect the program to echo argv[0] in full, directory included.
const std::string name = "/usr/sbin/idgap";

// Fills in the path only when the job has none, but replaces argv and input in every case: what a
// caller sets there is lost. The job parameter is for the rest, such as stdin_file, stdout_file,
// keep_open or timeout_ms.
Result gap(std::vector<std::string> args, const std::string &input, Job j = {})
{
	if (j.path.empty())
		j.path = bin("idgap");
	j.argv = {name};
	j.argv.insert(j.argv.end(), args.begin(), args.end());
	j.input = input;
	return run(j);
}

struct Case {
	const char *what;
	std::vector<std::string> args;
	std::string input;
	int status;
	std::string out, err;
};

// Runs the program once for each row and compares status and both streams byte for byte. The
// checks are EXPECT, so a failing row does not hide those after it, and the trace names the row
// that failed.
void check(const std::vector<Case> &cases)
{
	for (const auto &c : cases) {
		SCOPED_TRACE(c.what);
		Result res = gap(c.args, c.input);
		EXPECT_EQ(res.status, c.status);
		EXPECT_EQ(res.out, c.out);
		EXPECT_EQ(res.err, c.err);
	}
}

const std::string usage = name + " num\n";
const std::string bad = "Fehler in Eingabestrom: ";

// One complete passwd-like line for each id, in the order given: recs({7}) is
// "u7:x:7:100::/home:/bin/sh\n". The newline at the end lets results be joined to each other and
// to handwritten records.
std::string recs(std::initializer_list<int> ids)
{
	std::string s;
	for (int id : ids)
		s += "u" + std::to_string(id) + ":x:" + std::to_string(id) + ":100::/home:/bin/sh\n";
	return s;
}

// The argument: counted, converted as "%d", held to the table.
TEST(Idgap, Arguments)
{
	// Three empty arguments get the usage line, so the count is judged before the conversion. "-1"
	// does convert and so fails on the range instead, while "0x10" stops at the x and starts from
	// 0. Messages repeat the argument as typed, not the converted number.
	check({
		{"no argument", {}, "", 1, "", usage},
		{"two arguments", {"1", "2"}, "", 1, "", usage},
		{"three arguments", {"", "", ""}, "", 1, "", usage},
		{"empty argument", {""}, "", 1, "", " nicht numerisch\n"},
		{"letters", {"abc"}, "", 1, "", "abc nicht numerisch\n"},
		{"plus alone", {"+"}, "", 1, "", "+ nicht numerisch\n"},
		{"minus alone", {"-"}, "", 1, "", "- nicht numerisch\n"},
		{"blanks alone", {" \t"}, "", 1, "", " \t nicht numerisch\n"},
		{"sign then blank", {"+ 5"}, "", 1, "", "+ 5 nicht numerisch\n"},
		{"digits then text", {"12abc"}, "", 0, "12\n", ""},
		{"blanks and sign", {" \t+7"}, "", 0, "7\n", ""},
		{"hexadecimal", {"0x10"}, "", 0, "0\n", ""},
		{"leading zeros", {"000000000000000000042"}, "", 0, "42\n", ""},
		{"highest start", {"19999"}, "", 0, "19999\n", ""},
		{"below the table", {"-1"}, "", 1, "", "-1 nicht im Bereich 0 bis 19999\n"},
		{"above the table", {"20000"}, "", 1, "", "20000 nicht im Bereich 0 bis 19999\n"},
		{"2^32 is clamped, not 0", {"4294967296"}, "", 1, "", "4294967296 nicht im Bereich 0 bis 19999\n"},
	});
}

// The search, and what counts as taken.
TEST(Idgap, Search)
{
	// A number beyond the table is passed over without an error, but 19999 is still inside it:
	// with 19998 and 19999 taken, a start of 19998 must fail and not offer 20000.
	check({
		{"empty input", {"42"}, "", 0, "42\n", ""},
		{"start not taken", {"500"}, recs({499, 501, 502}), 0, "500\n", ""},
		{"three taken", {"1000"}, recs({1000, 1001, 1002, 1004}), 0, "1003\n", ""},
		{"unsorted", {"1000"}, recs({1002, 1000, 1001}), 0, "1003\n", ""},
		{"below start", {"10"}, recs({1, 2, 9}), 0, "10\n", ""},
		{"duplicates", {"7"}, recs({7, 7, 7, 8}), 0, "9\n", ""},
		{"out of table", {"0"}, "a:x:-1:\nb:x:20000:\nc:x:99999:\n", 0, "0\n", ""},
		{"19999 counts", {"19998"}, recs({19998, 19999}), 1, "", "Keine freie Nummer von 19998 bis 19999\n"},
		{"all taken from start", {"19999"}, recs({19999}), 1, "", "Keine freie Nummer von 19999 bis 19999\n"},
		{"other fields ignored", {"5"}, "5:5:6:5:5:5\n", 0, "5\n", ""},
	});
}

// The third field, converted as "%d" does: white space, one sign, digits up
// to the first other byte, held to the int range; nothing else converts.
TEST(Idgap, Fields)
{
	// Where a field should count, the start is chosen so that ignoring it changes the answer. In
	// the clamping rows the start is the value that a wrapped conversion would yield: 2^32+1 wraps
	// to 1, which would turn the expected 1 into 2. A bad field leaves stdout empty, even when a
	// free number was already in sight.
	std::vector<Case> cases = {
		{"leading blanks", {"5"}, "a:x: \t5:\n", 0, "6\n", ""},
		{"CR, VT and FF first", {"5"}, "a:x:\r5:\nb:x:\v6:\nc:x:\f7:\n", 0, "8\n", ""},
		{"text after digits", {"5"}, "a:x:5abc:\n", 0, "6\n", ""},
		{"plus sign", {"5"}, "a:x:+5:\n", 0, "6\n", ""},
		{"minus zero", {"0"}, "a:x:-0:\n", 0, "1\n", ""},
		{"hexadecimal field", {"0"}, "a:x:0x5:\n", 0, "1\n", ""},
		{"leading zeros", {"5"}, "a:x:0000000000000000000000005:\n", 0, "6\n", ""},
		{"2^31 is clamped", {"0"}, "a:x:2147483648:\n", 0, "0\n", ""},
		{"2^32 is clamped, not 0", {"0"}, "a:x:4294967296:\n", 0, "0\n", ""},
		{"2^32+1 is clamped, not 1", {"1"}, "a:x:4294967297:\n", 0, "1\n", ""},
		{"-2^32 is clamped, not 0", {"0"}, "a:x:-4294967296:\n", 0, "0\n", ""},
		{"10^10+5 is clamped, not 5", {"5"}, "a:x:10000000005:\n", 0, "5\n", ""},
		{"2^64+5 is clamped, not 5", {"5"}, "a:x:18446744073709551621:\n", 0, "5\n", ""},
		{"huge", {"0"}, "a:x:" + std::string(40, '9') + ":\n", 0, "0\n", ""},
		{"empty third field", {"1"}, recs({1, 2}) + "a:x::0:\n" + recs({4}), 1, "", bad + "\n"},
		{"letters", {"1"}, "a:x:abc:\n", 1, "", bad + "abc\n"},
		{"blank third field", {"1"}, "a:x:  :\n", 1, "", bad + "  \n"},
		{"sign only", {"1"}, "a:x:-:\n", 1, "", bad + "-\n"},
		{"two signs", {"1"}, "a:x:+-1:\n", 1, "", bad + "+-1\n"},
		{"digit in other fields", {"5"}, "5:5:x:5:5\n", 1, "", bad + "x\n"},
		{"high byte alone", {"1"}, "a:x:\xe9:\n", 1, "", bad + "\xe9\n"},
		// 0xb0 to 0xb9 are digits but for their high bit.
		{"digit-like high byte first", {"1"}, "a:x:\xb5" "5:\n", 1, "", bad + "\xb5" "5\n"},
		{"digit-like high byte among digits", {"1"}, "a:x:1\xb2" "3:\n", 0, "2\n", ""},
		{"digit-like high bytes after digits", {"12"}, "a:x:12\xb0\xb9:\n", 0, "13\n", ""},
	};
	// Every field length of the common case, with each kind of byte after
	// the digits: a word-at-a-time conversion gets these wrong first.
	for (size_t len = 1; len <= 10; len++)
		for (const std::string &after : {""s, "x"s, "\x80"s, "\xff"s, "\xb0"s, "\xb9" "9"s, "/"s, ":"s, " 9"s, "\0"s}) {
			// Lengths 1 to 4 give 9, 91, 913 and 9137; longer ones pad 15432 with zeros, so length
			// 7 is "0015432". Each value stays below 19999, so the number after it is still in the
			// table and can be the answer.
			std::string digits = len <= 4 ? "9137"s.substr(0, len) : std::string(len - 5, '0') + "15432";
			std::string value = std::to_string(std::stoi(digits));
			// The two prefixes are 4 and 8 bytes long, so the field does not start at the same
			// offset in every record.
			std::string prefix = len % 2 ? "a:x:" : "user:pw:";
			std::string record = prefix;
			// '/' and ':' are the direct neighbours of '0' and '9' in ASCII, where a range test
			// that is off by one shows. With ':' the field simply ends one colon earlier.
			record += digits + after + ":\n";
			if (after == "\0"s)	// the record ends at the NUL, before its third colon
				cases.push_back({"digits then NUL", {value}, record, 1, "", bad + record.substr(0, record.find('\0')) + "\n"});
			else
				cases.push_back({"digits then another byte", {value}, record, 0,
						 std::to_string(std::stoi(digits) + 1) + "\n", ""});
		}
	check(cases);
}

// Records are cut as a 5000-byte fgets cuts them, and each is a C string.
TEST(Idgap, Records)
{
	// "a:x:3:" is 6 bytes, so with 4993 more it fills the 4999 bytes that fgets can store beside
	// its NUL. A newline after that becomes a record of its own, without colons, and is an error;
	// with 4992 filler bytes the newline still fits.
	const std::string y4993(4993, 'y');
	std::string pieces;	// each 4999-byte piece of one line carries its own number
	for (int id : {1, 2, 3})
		pieces += "p:x:" + std::to_string(id) + ":" + std::string(4993, 'z');
	pieces += "q:x:4:\n";
	check({
		{"last line without newline", {"3"}, "a:x:3:\nb:x:4:", 0, "5\n", ""},
		{"empty line", {"3"}, recs({3}) + "\n" + recs({4}), 1, "", bad + "\n"},
		{"two colons", {"3"}, "a:x:3\n", 1, "", bad + "a:x:3\n"},
		{"two colons at end", {"3"}, "a:x:3", 1, "", bad + "a:x:3\n"},
		{"CRLF", {"3"}, "a:x:3:\r\n", 0, "4\n", ""},
		{"NUL before third colon", {"3"}, "a:x:3\0:\n"s, 1, "", bad + "a:x:3\n"},
		{"NUL in third field", {"3"}, "a:x:3\0x:\n"s, 1, "", bad + "a:x:3\n"},
		{"NUL after third colon", {"3"}, "a:x:3:\0\n"s, 0, "4\n", ""},
		{"NUL in a later piece", {"3"}, "a:x:3:" + y4993 + "b:x\0:4:\n"s, 1, "", bad + "b:x\n"},
		{"4998 and newline", {"3"}, "a:x:3:" + std::string(4992, 'y') + "\n", 0, "4\n", ""},
		{"4999 and newline", {"3"}, "a:x:3:" + y4993 + "\n", 1, "", bad + "\n"},
		{"4999 at the end", {"3"}, "a:x:3:" + y4993, 0, "4\n", ""},
		{"later piece", {"3"}, "a:x:3:" + y4993 + "tail:x:4\n", 1, "", bad + "tail:x:4\n"},
		{"later piece is a record", {"3"}, "a:x:3:" + y4993 + "b:x:4:\n", 0, "5\n", ""},
		{"every piece a record", {"1"}, pieces, 0, "5\n", ""},
		{"piece of 4999 without colons", {"1"}, std::string(6000, 'y') + "\n", 1, "", bad + std::string(4999, 'y') + "\n"},
		{"bad field, then a long line", {"1"}, "a:x:bad:\n" + std::string(12000, 'w') + "\n", 1, "", bad + "bad\n"},
		{"bad field after a long line", {"1"}, "a:x:1:" + std::string(12000, 'w') + "\nb:x:bad:\n", 1, "", bad + std::string(4999, 'w') + "\n"},
	});
}

// This cannot go through gap(), which always supplies argv[0].
TEST(Idgap, EmptyArgumentVector)
{
	Result res = run_without_arguments("idgap");
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.out, "");
	// Linux hands a program started without arguments an empty argv[0].
	EXPECT_TRUE(res.err == "idgap num\n" || res.err == " num\n") << res.err;
}

TEST(Idgap, WriteAndReadFailures)
{
	// Every write to /dev/full fails with ENOSPC, so a search that succeeded must still end with
	// status 1.
	Job full;
	full.stdout_file = "/dev/full";
	Result res = gap({"5"}, "", full);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.err, "Fehler beim Schreiben der Ausgabe: No space left on device\n");

	// A directory can be opened for reading, but read() on it fails with EISDIR. The failure must
	// not pass for an empty input, which would print 5.
	Job dir;
	dir.stdin_file = "/";
	res = gap({"5"}, "", dir);
	EXPECT_EQ(res.status, 1);
	EXPECT_EQ(res.out, "");
	EXPECT_EQ(res.err, "Lesefehler in Eingabestrom: Is a directory\n");
}

// A write that gives nothing is a failure with a true reason; an
// interrupted read or write is made again.
TEST(Idgap, InterruptedAndFruitlessCalls)
{
	if (std::string why = no_strace(); !why.empty())
		GTEST_SKIP() << why;
	// inject is a printf format. Only the row with %d uses the number of the first read of stdin;
	// the others ignore the extra argument, which C allows.
	struct Row {
		const char *inject;
		int status;
		std::string out, err;
	};
	const Row rows[] = {
		// The first write only: the message must still get out.
		{"inject=write:retval=0:when=1", 1, "", "Fehler beim Schreiben der Ausgabe: nichts geschrieben\n"},
		{"inject=write:error=EINTR:when=1", 0, "11\n", ""},
		{"inject=read:error=EINTR:when=%d+2", 0, "11\n", ""},
	};
	for (const Row &r : rows) {
		SCOPED_TRACE(r.inject);
		Job j;
		j.path = bin("idgap");
		j.argv = {name, "5"};
		j.stdin_file = FIXTURES "/group";
		// Bounds a retry loop that never ends, which timed_out then reports.
		j.timeout_ms = 10000;
		// Reads from the first of stdin on, not the loader's.
		char inject[64];
		// strace reads "when=N+2" as call N and every second one after it. With N = 4, calls 4, 6
		// and 8 are interrupted, and each repeated call gets through.
		snprintf(inject, sizeof inject, r.inject, first_read_of_stdin(j));
		Result res = run(traced(j, {"-e", inject}));
		EXPECT_FALSE(res.timed_out);
		EXPECT_EQ(res.status, r.status);
		EXPECT_EQ(res.out, r.out);
		EXPECT_EQ(res.err, r.err);
	}
}

// The pipe stays open: a run that waited for more input would hang.
TEST(Idgap, EndsWithoutWaitingForInput)
{
	// Each row holds an error that can be known from the bytes already sent. The last has no
	// newline, but its first 4999 bytes are a full record without colons.
	const std::vector<std::pair<std::vector<std::string>, std::string>> runs = {
		{{}, ""}, {{"1", "2"}, ""}, {{"x"}, ""}, {{"20000"}, ""},
		{{"1"}, "a:x:1:\nb:x::\n"}, {{"1"}, "a:x:1:\n\n"},
		{{"1"}, std::string(6000, 'y')},
	};
	for (const auto &[args, input] : runs) {
		Job j;
		j.keep_open = true;
		j.timeout_ms = 5000;
		Result res = gap(args, input, j);
		EXPECT_FALSE(res.timed_out) << testing::PrintToString(args) << input.substr(0, 20);
		EXPECT_EQ(res.status, 1);
		EXPECT_EQ(res.out, "");
	}
}

// Independent model: fgets-sized records, C-string fields, strtoll for "%d".
bool model_number(const std::string &text, int &value)
{
	// Without a NUL, find() gives npos and substr() keeps the whole text.
	std::string s = text.substr(0, text.find('\0'));
	const char *p = s.c_str();
	char *end;
	errno = 0;
	// strtoll stops at LLONG_MIN or LLONG_MAX on overflow, so the clamp below brings even
	// 99999999999999999999 to INT_MAX instead of a wrapped value.
	long long v = strtoll(p, &end, 10);
	size_t lead = s.find_first_not_of(" \t\n\v\f\r");
	if (end == p || lead == std::string::npos || (s[lead] != '+' && s[lead] != '-' && !isdigit(static_cast<unsigned char>(s[lead]))))
		return false;
	value = static_cast<int>(std::max<long long>(INT_MIN, std::min<long long>(INT_MAX, v)));
	return true;
}

// Status starts as failure and becomes 0 only after a free number is found, so each early return
// needs to set nothing but err.
Result model(const std::string &arg, const std::string &input)
{
	Result r;
	r.status = 1;
	int start;
	if (!model_number(arg, start)) {
		r.err = arg + " nicht numerisch\n";
		return r;
	}
	if (start < 0 || start > 19999) {
		r.err = arg + " nicht im Bereich 0 bis 19999\n";
		return r;
	}
	std::vector<bool> taken(20000);
	for (size_t pos = 0; pos < input.size();) {
		size_t nl = input.find('\n', pos);
		// The newline belongs to its record and counts towards the 4999 bytes. A line of 12000
		// bytes and a newline is cut into 4999, 4999 and 2003.
		size_t len = std::min<size_t>(nl == std::string::npos ? input.size() - pos : nl - pos + 1, 4999);
		std::string rec = input.substr(pos, len);
		// Moves on by the full record, not by the C string cut from it: bytes behind a NUL are
		// dropped and never read as a record.
		pos += len;
		std::string str = rec.substr(0, rec.find('\0'));
		size_t c1 = str.find(':');
		// npos is carried along, because npos + 1 wraps to 0 and the search would find the first
		// colon again.
		size_t c2 = c1 == std::string::npos ? c1 : str.find(':', c1 + 1);
		size_t c3 = c2 == std::string::npos ? c2 : str.find(':', c2 + 1);
		if (c3 == std::string::npos) {
			if (!str.empty() && str.back() == '\n')
				str.pop_back();
			r.err = "Fehler in Eingabestrom: " + str + "\n";
			return r;
		}
		std::string field = str.substr(c2 + 1, c3 - c2 - 1);
		int v;
		if (!model_number(field, v)) {
			r.err = "Fehler in Eingabestrom: " + field + "\n";
			return r;
		}
		// The range test must come before the index: a converted value may be negative or as large
		// as INT_MAX.
		if (v >= 0 && v < 20000)
			taken[v] = true;
	}
	int f = start;
	while (f < 20000 && taken[f])
		f++;
	if (f == 20000) {
		r.err = "Keine freie Nummer von " + std::to_string(start) + " bis 19999\n";
		return r;
	}
	r.status = 0;
	r.out = std::to_string(f) + "\n";
	return r;
}

// stdin is a pipe, or a regular file as in "idgap N < /etc/passwd", where
// every read returns a full block.
void compare(const std::string &arg, const std::string &input, bool file = false)
{
	Result want = model(arg, input);
	Job j;
	// An array and not a pointer to a literal, because mkstemp writes the final name into it.
	char path[] = "/tmp/idgap-input-XXXXXX";
	if (file) {
		int fd = mkstemp(path);
		ASSERT_GE(fd, 0);
		ASSERT_EQ(write(fd, input.data(), input.size()), static_cast<ssize_t>(input.size()));
		close(fd);
		j.stdin_file = path;
	}
	Result got = file ? gap({arg}, "", j) : gap({arg}, input);
	if (file)
		unlink(path);
	// A lambda, so the text is built only for a failed assertion; it shows at most 300 bytes of
	// the input.
	auto where = [&] { return "start " + arg + (file ? " file " : " pipe ") + testing::PrintToString(input.substr(0, 300)); };
	ASSERT_EQ(got.status, want.status) << where();
	ASSERT_EQ(got.out, want.out) << where();
	ASSERT_EQ(got.err, want.err) << where();
}

// Large enough that records straddle the program's reads.
TEST(Idgap, MatchesModelOnLargeInput)
{
	std::mt19937 rng(4999);
	std::string input;
	while (input.size() < (3 << 20)) {
		// Nine ids in ten lie below 2000, the others from 20000 to 20999, outside the table. 777
		// is left out below to be the gap that a start of 700 must find.
		int id = static_cast<int>(rng() % 10 ? rng() % 2000 : 20000 + rng() % 1000);
		if (id == 777)
			continue;
		size_t shape = rng() % 100;
		std::string user(shape < 5 ? 30 + rng() % 40 : 3 + rng() % 10, 'n');
		for (const std::string &part : {user, ":x:"s, std::to_string(id), ":"s, std::to_string(id), "::/home/"s, user, ":/bin/sh"s})
			input += part;
		// Pads to the next multiple of 4999 from the start of the input, or by a full 4999 if
		// already on one. Records are cut from the start of their line, so the cut falls at
		// varying places in the filler.
		if (shape == 7)
			input += std::string(4999 - input.size() % 4999, 'y') + "a:b:1:";
		input += "\n";
	}
	// Shows that the input is sound to its end; otherwise the program and the model could agree on
	// an early error and the rest would go untested.
	ASSERT_EQ(model("700", input).out, "777\n");
	for (bool file : {false, true}) {
		compare("700", input, file);
		compare("0", input, file);
		// These two fail only in the last record, after some 3 MiB: one lacks its third colon, the
		// other has a field of 51 bytes that the message must repeat whole.
		compare("700", input + "tail:x:1", file);
		compare("700", input + "bad:x:" + std::string(50, ' ') + "x:\n", file);
	}
}

// Every number from 0 to 2999 once, in long fields of leading zeros that the
// reads cut through: a record lost, or a byte lost or changed at a cut,
// frees a number below 3000.
TEST(Idgap, EveryRecordCountsAcrossReads)
{
	std::mt19937 rng(3000);
	std::vector<int> ids(3000);
	std::iota(ids.begin(), ids.end(), 0);
	std::shuffle(ids.begin(), ids.end(), rng);
	std::string input;
	// A record has at most 8 + 3 + 2499 + 4 + 1 + 1499 + 1 = 4015 bytes, so none reaches the
	// 4999-byte cut and every id stays in a third field.
	for (int id : ids)
		input += std::string(1 + rng() % 8, 'u') + ":x:" + std::string(rng() % 2500, '0') +
			 std::to_string(id) + ":" + std::string(rng() % 1500, 'g') + "\n";
	ASSERT_EQ(model("0", input).out, "3000\n");
	compare("0", input, false);
	compare("0", input, true);
}

// A first read of a regular file that fills the program's buffer, and one
// 8 bytes longer (were the spare bytes at the buffer's end not kept spare,
// that read would fill them), with the last record ending in a short field
// there: an eight-byte load of it must not reach past the buffer.  The
// buffer's size is what the program asks its first read of a large file for.
TEST(Idgap, ShortFieldAtTheEndOfAFullRead)
{
	if (std::string why = no_strace(); !why.empty())
		GTEST_SKIP() << why;
	char path[] = "/tmp/idgap-large-XXXXXX";
	int fd = mkstemp(path);
	ASSERT_GE(fd, 0);
	// The file needs only its length: it is there to see how much the first read asks for, and its
	// zero bytes are never compared with anything.
	ASSERT_EQ(ftruncate(fd, 1 << 20), 0);
	close(fd);
	Job j;
	j.path = bin("idgap");
	j.argv = {name, "5"};
	j.stdin_file = path;
	// Stays 0 if no read is seen, which the assertion below catches. The size must exceed 4999 for
	// the records built from it.
	size_t full = 0;
	first_read_of_stdin(j, &full);
	unlink(path);
	ASSERT_GT(full, 4999U) << "no first read of stdin seen";
	for (size_t size : {full, full + 8}) {
		const std::string last = "a:b:5:\n";
		size_t body = size - last.size(), records = body / 1000;
		std::string input;
		for (size_t i = 0; i < records; i++) {
			std::string rec = "u:x:" + std::to_string(100 + i) + ":";
			// The first record takes up the remainder. For a size of 65536, body is 65529: one
			// record of 1529 bytes and 64 of 1000, then the 7 bytes of last. The ids start at 100,
			// clear of the answers 4 and 6.
			size_t len = 1000 + (i == 0 ? body % 1000 : 0);
			input += rec + std::string(len - rec.size() - 1, 'g') + "\n";
		}
		input += last;
		ASSERT_EQ(input.size(), size);
		compare("5", input, true);
		compare("4", input, true);
	}
}

TEST(Idgap, MatchesModelOnRandomInput)
{
	std::mt19937 rng(181226);
	// Entries are C strings and end at their first NUL; case 8 below adds a NUL by other means.
	auto pick = [&](std::initializer_list<const char *> l) { return std::string(l.begin()[rng() % l.size()]); };
	auto user = [&] { return rng() % 4 ? pick({"root", "u", "", "a b"}) : std::string(rng() % 70, 'n'); };
	for (int i = 0, n = rounds(2000); i < n; i++) {
		// A third of the rounds sit at the end of the table, where num() gives 19988 to 19999 and
		// the search can run out. Ids and start come from the same few numbers, so they often
		// meet.
		int base = rng() % 3 == 0 ? 19990 : static_cast<int>(rng() % 20000);
		auto num = [&] { return std::to_string(base + static_cast<int>(rng() % 12) - 2); };
		std::string input;
		int records = static_cast<int>(rng() % 12);
		// Three inputs in four keep to cases 0 to 5, without shapes such as the empty field of
		// case 6, so that many runs get past the first records.
		bool sound = rng() % 4 != 0;
		for (int k = 0; k < records; k++) {
			std::string field;
			switch (sound ? rng() % 6 : rng() % 16) {
			case 0: case 1: case 2: field = num(); break;
			case 3: field = pick({" ", "\t", "+", "-", "  +"}) + num(); break;
			case 4: field = num() + pick({"x", " 1", ".5", "\0"s.c_str(), "abc"}); break;
			case 5: field = pick({"4294967296", "-4294967296", "2147483648", "-2147483649", "20000", "-1", "99999999999999999999"}); break;
			case 6: field = ""; break;
			case 7: field = pick({"x", "+", "-", " ", "0x"}); break;
			case 8: field = num() + "\0"s + "9"; break;
			case 9: input += "\n"; continue;
			case 10: input += "a:b:" + num() + "\n"; continue;
			// With a five-digit number the filler ends 4990 to 5029 bytes into the line, so the
			// cut at 4999 can fall in the filler, in the tail or right between them.
			case 11: input += "u:x:" + num() + ":" + std::string(4980 + rng() % 40, 'y') + pick({"", "z:z:7:", "n:x:" }) + "\n"; continue;
			default: field = num(); break;
			}
			input += user() + ":" + pick({"x", "*", ""}) + ":" + field + ":" +
				 pick({"", "100", "1000:gecos:/home/u:/bin/sh", ":"}) + "\n";
		}
		// Takes off the final newline, so that the last record ends with the input.
		if (!input.empty() && rng() % 4 == 0)
			input.pop_back();
		std::string arg = rng() % 20 == 0 ? pick({"", "x", "-3", "20001", " 7z", "+19999"})
						  : std::to_string(base + static_cast<int>(rng() % 8) - 1);
		compare(arg, input, i % 8 == 0);
		if (HasFatalFailure())
			return;
	}
}

// A file that cannot be opened gives an empty string, which the caller must tell apart: fixtures
// assert on it, system files are skipped.
std::string slurp(const std::string &path)
{
	std::ifstream f(path, std::ios::binary);
	std::stringstream s;
	s << f.rdbuf();
	return s.str();
}

TEST(Idgap, Databases)
{
	const std::string passwd = slurp(FIXTURES "/passwd"), group = slurp(FIXTURES "/group");
	ASSERT_FALSE(passwd.empty());
	ASSERT_FALSE(group.empty());
	for (auto [db, start, want] : {std::tuple{&passwd, "1000", "1002\n"}, {&passwd, "0", "11\n"},
				       {&passwd, "1002", "1002\n"}, {&group, "1000", "1002\n"},
				       {&group, "100", "101\n"}, {&group, "0", "11\n"}}) {
		Result res = gap({start}, *db);
		EXPECT_EQ(res.status, 0);
		EXPECT_EQ(res.out, want);
		// The fixed answers above also hold the model to account, since a mistake shared by
		// program and model would pass compare() alone.
		compare(start, *db);
	}
	// What these files hold differs between machines, so only the model can say what to expect.
	for (const char *path : {"/etc/passwd", "/etc/group"}) {
		std::string db = slurp(path);
		if (db.empty())
			continue;
		for (const char *start : {"0", "100", "1000", "19999"})
			compare(start, db);
	}
}

} // namespace
