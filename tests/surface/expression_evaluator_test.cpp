// Expression evaluator: the grammar's own cases with exact result texts, Python as
// the oracle for the arithmetic it shares with us, hostile text, threads, and the
// compiled form against direct evaluation.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <functional>
#include <vector>

#include "surface/expression_evaluator.h"
#include "test_support.h"

using testsupport::TempDir;

namespace {

struct Case {
    const char* text;
    const char* expected;
};

// Evaluated in this order through one parser and list: some rows define variables
// that later rows use.
const Case GrammarCases[] = {
    {"", "Error: Empty expression (col 1)"},
    {"   ", "Error: Empty expression (col 4)"},
    {"2 3", "Error: Unexpected part: 3 (col 3)"},
    {"2)", "Error: Unknown operator ) (col 2)"},
    {"(2", "Error: Parentesis ) missing (col 3)"},
    {"x", "Error: Unknown variable x (col 1)"},
    {"foo(1)", "Error: Unknown function foo (col 7)"},
    {"2.5!", "Error: Integer value expected in function factorial (col -1)"},
    {"FACTORIAL(2.5)", "Error: Integer value expected in function factorial (col 15)"},
    {"0!", "Ans = 1"},
    {"3!!", "Ans = 720"},
    {"-3!", "Ans = -3"},
    {"2!+1", "Ans = 3"},
    {"a=5", "Ans = 5"},
    {"A*2", "Ans = 10"},
    {"PI=3", "Ans = 3"},
    {"PI", "Ans = 3.14159"},
    {"A == 1", "Error: Unknown operator == (col 3)"},
    {"2*+3", "Error: Unknown operator *+ (col 2)"},
    {"B = 3", "Ans = 3"},
    {"A = B = 3", "Ans = 1"},
    {"A", "Ans = 1"},
    {"1 << 33", "Ans = 2"},
    {"-8 >> 1", "Ans = -4"},
    {"5 || 3", "Ans = 6"},
    {"7.9 % 3", "Ans = 1"},
    {"-7 % 3", "Ans = -1"},
    {"1e3", "Ans = 1000"},
    {"1.2.3", "Ans = 1.2"},
    {"2E", "Ans = 2"},
    {"-2^2", "Ans = 4"},
    {"2^3^2", "Ans = 64"},
    {"2^-1", "Ans = 0.5"},
    {"2--1", "Ans = 3"},
    {"--1", "Error: Value expected (col 2)"},
    {"+1", "Error: Value expected (col 1)"},
    {"5 %", "Error: Unexpected end of expression (col 4)"},
    {"$", "Error: Syntax error in part: $ (col 1)"},
    {"1 + $x + 2", "Error: Syntax error in part: $x + 2 (col 5)"},
    {"1/0", "Ans = inf"},
    {"SQRT(-1)", "Ans = -nan"},
    {"1<2<3", "Ans = 1"},
    {"sin (0) + Euler", "Ans = 2.71828"},
    {"C = 3 4", "Error: Unexpected part: 4 (col 7)"},
    {"C", "Ans = 3"},
    {"1 % 0", "Ans = -nan"},
    {"1 % 0.5", "Ans = -nan"},
    {"-2147483648 % -1", "Ans = 0"},
    {"(0/0) | 1", "Ans = -nan"},
    {"1 << -1", "Ans = -2.14748e+09"},
    {"2147483647!", "Ans = inf"},
    {"1e10!", "Error: Integer value expected in function factorial (col -1)"},
    {"\xc3\xa9", "Error: Syntax error in part: \xc3\xa9 (col 1)"},
    {"$%n%s", "Error: Syntax error in part: $%n%s (col 1)"},
};

// The sign of a NaN printed by %g is the C library's; compare NaN results by kind.
std::string NormalizeNan(std::string s) {
    // The signed form has to be tried first: "nan" is also found inside "-nan", and replacing just
    // that part would leave the minus sign in place.
    for (const char* n : {"-nan", "nan"}) {
        const size_t p = s.find(n);
        if (p != std::string::npos) return s.substr(0, p) + "nan" + s.substr(p + std::strlen(n));
    }
    return s;
}

TEST(ExpressionEvaluator, GrammarCasesGiveTheirExactTexts) {
    ExpressionVariableList list;
    ExpressionParser parser(&list);
    // The order of the rows matters. "a=5" makes the later "A*2" give 10, which also shows that
    // names ignore case. "C = 3 4" ends in an error but has already stored C, so the next row
    // reads 3. "PI=3" answers 3, yet PI still reads 3.14159.
    for (const Case& c : GrammarCases)
        EXPECT_EQ(NormalizeNan(parser.Evaluate(c.text)), NormalizeNan(c.expected)) << "text: " << c.text;
    // A value is kept as Ans (the last one, 2147483647!); an error leaves Ans alone.
    double ans = 0;
    // GetVariable returns 1 when the name is found, here again in a different case from the Ans of
    // the result texts.
    ASSERT_EQ(list.GetVariable("ans", &ans), 1);
    EXPECT_EQ(ans, INFINITY);
}

TEST(ExpressionEvaluator, LengthLimitAndLongMessages) {
    ExpressionParser parser;
    // 127 opening brackets, one digit and 127 closing ones make 255 characters, the longest text
    // accepted, and also test deep nesting. One character more is refused below.
    std::string ok(127, '(');
    ok += "1";
    ok += std::string(127, ')');
    ASSERT_EQ(ok.size(), 255u);
    EXPECT_EQ(parser.Evaluate(ok), "Ans = 1");
    const std::string tooLong(256, '1');
    EXPECT_EQ(parser.Evaluate(tooLong),
              "Error: Too long expression, maximum number of characters exceeded (col 256)");
    // A long unknown name: the message part is shortened, the column stays.
    const std::string name = "v" + std::string(254, 'x');
    const std::string& r = parser.Evaluate(name);
    EXPECT_LE(r.size(), 255u);
    EXPECT_EQ(r.substr(0, 24), "Error: Unknown variable ");
    EXPECT_EQ(r.substr(r.size() - 8), " (col 1)");
    // Names are stored and looked up on their first 30 characters.
    const std::string n31 = std::string(30, 'q') + "r";
    EXPECT_EQ(parser.Evaluate(n31 + "=4"), "Ans = 4");
    // This name differs from n31 in case and in its 31st character, so it finds the same variable.
    // The parser was made without a list and still remembers the assignment between two calls.
    EXPECT_EQ(parser.Evaluate(std::string(30, 'Q') + "s"), "Ans = 4");
}

// Random expressions (fixed seed) over the arithmetic we share with Python, written
// both in our notation and in Python's, with the IEEE result where Python raises.
struct Generated {
    std::string ours, python;
};

// Expression, Term and Operand call each other in the order of operator precedence, and each
// builds both notations side by side. The depth falls with every nested call, and at depth 0 an
// operand is a plain number, which ends the recursion.
class ExpressionGenerator {
public:
    explicit ExpressionGenerator(unsigned seed) : rng(seed) {}

    Generated Expression(int depth) {
        Generated a = Term(depth);
        // At depth 0 the range is 0 to 0, so no further term is added and depth - 1 in the loop
        // cannot go below 0.
        const int n = Pick(0, depth > 0 ? 2 : 0);
        for (int i = 0; i < n; ++i) {
            const bool plus = Pick(0, 1) == 0;
            Generated b = Term(depth - 1);
            a.ours += plus ? " + " : " - ";
            a.ours += b.ours;
            // The Python side brackets everything so far before the next operator, which spells
            // out evaluation from left to right: "1 - 2 + 3" becomes "((1 - 2) + 3)". Our side
            // stays without brackets, so the parser has to find this order itself.
            a.python = "(" + a.python + (plus ? " + " : " - ") + b.python + ")";
        }
        return a;
    }

private:
    Generated Term(int depth) {
        Generated a = Operand(depth);
        const int n = Pick(0, depth > 0 ? 2 : 0);
        for (int i = 0; i < n; ++i) {
            const bool times = Pick(0, 1) == 0;
            Generated b = Operand(depth - 1);
            a.ours += times ? "*" : "/";
            a.ours += b.ours;
            // Python raises an exception on a float division by zero where the evaluator gives an
            // infinity or a NaN, so division is written as a call to div instead of the operator.
            a.python = times ? "(" + a.python + " * " + b.python + ")" : "div(" + a.python + ", " + b.python + ")";
        }
        return a;
    }

    Generated Operand(int depth) {
        Generated a;
        // Of the six kinds, 0 and 1 give a number, 2 a bracketed expression, 3 a factorial, and 4
        // and 5 a function call.
        const int kind = depth <= 0 ? 0 : Pick(0, 5);
        if (kind <= 1) {
            a = Number();
        } else if (kind == 2) {
            Generated e = Expression(depth - 1);
            a = {"(" + e.ours + ")", e.python};
        } else if (kind == 3) {
            // 18! is 6402373705728000, still below 2^53, so each product on the way is an exact
            // double and the order of multiplication cannot change the bits.
            const int n = Pick(0, 18);
            a = {"FACTORIAL(" + std::to_string(n) + ")", "fact(" + std::to_string(n) + ")"};
        } else {
            static const char* const fns[][2] = {
                {"ABS", "math.fabs"}, {"EXP", "math.exp"},   {"SQRT", "math.sqrt"}, {"LOG", "math.log"},
                {"LOG10", "math.log10"}, {"SIN", "math.sin"}, {"COS", "math.cos"},  {"TAN", "math.tan"},
                {"ASIN", "math.asin"}, {"ACOS", "math.acos"}, {"ATAN", "math.atan"}, {"sign", ""}};
            // The upper bound 11 belongs to the twelve rows of fns; a row added or removed needs a
            // new bound.
            const auto& f = fns[Pick(0, 11)];
            Generated e = Expression(depth - 1);
            a.ours = std::string(f[0]) + "(" + e.ours + ")";
            // Python's math functions raise on arguments such as sqrt(-1) or on overflow, so they
            // are handed to ieee together with the argument. The sign function has its own call.
            a.python = f[1][0] ? std::string("ieee(") + f[1] + ", " + e.python + ")" : "sign(" + e.python + ")";
        }
        // One operand in four is negated, and at most once, because the evaluator refuses a
        // doubled sign such as "--1" at the start of an expression.
        if (Pick(0, 3) == 0) {
            a.ours = "-" + a.ours;
            a.python = "(-" + a.python + ")";
        }
        return a;
    }

    Generated Number() {
        char buf[64];
        const double mantissa = std::uniform_real_distribution<double>(0, 100)(rng);
        const int digits = Pick(0, 6);
        // One number in three gets an exponent, as in "12.50e-3". The mantissa can also round to
        // 0, which brings in divisions by zero.
        if (Pick(0, 2) == 0) {
            std::snprintf(buf, sizeof buf, "%.*fe%d", digits, mantissa, Pick(-12, 12));
        } else {
            std::snprintf(buf, sizeof buf, "%.*f", digits, mantissa);
        }
        // Both sides convert the same decimal text, so they start from the same double. The float
        // call also keeps Python from reading a text without a decimal point, such as 42, as an
        // integer.
        return {buf, std::string("float('") + buf + "')"};
    }

    // Both ends are included. All draws share one engine, so an extra draw anywhere changes every
    // expression after it.
    int Pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); }
    std::mt19937 rng;
};

// Two NaNs count as equal whatever their sign or payload. Other values are compared by their bits,
// which, unlike ==, tells 0.0 from -0.0.
bool SameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// Where our grammar differs from Python's, each text with its Python meaning.
const Case GrammarDifferences[] = {
    {"-2^2", "(-2.0)**2"},       {"2^3^2", "(2.0**3)**2"},      {"1<2<3", "float(int(1 < 2) < 3)"},
    {"7.9 % 3", "fmod(7, 3)"},   {"5 || 3", "float(5 ^ 3)"},    {"1 << 33", "float(1 << 1)"},
    {"-7 % 3", "fmod(-7, 3)"},   {"2^0.5", "2.0**0.5"},         {"10 >> 1", "float(10 >> 1)"},
};

TEST(ExpressionEvaluator, AgreesWithPythonBitForBit) {
    if (!testsupport::HaveTool(testsupport::Python())) GTEST_SKIP() << "python3 missing";
    ExpressionGenerator gen(20261214);
    std::vector<std::string> texts;
    std::ostringstream python;
    for (int i = 0; i < 12000; ++i) {
        Generated g = gen.Expression(3);
        // The parser would refuse the longer texts. They are skipped before either list grows, so
        // text number n keeps matching line n of the Python file.
        if (g.ours.size() > 255) continue;
        texts.push_back(g.ours);
        python << g.python << "\n";
    }
    for (const Case& c : GrammarDifferences) {
        texts.push_back(c.text);
        python << c.expected << "\n";
    }
    // Makes sure that the length filter has not thrown away so much that the comparison means
    // little.
    ASSERT_GE(texts.size(), 10000u);
    TempDir tmp;
    testsupport::WriteFile(tmp.file("python.txt"), python.str());
    const auto out = testsupport::Run(std::string(testsupport::Python()) + " " PLUVO_SOURCE_DIR
                                      "/tests/surface/expression_oracle.py " + tmp.file("python.txt"));
    ASSERT_EQ(out.exitCode, 0) << out.output.substr(0, 2000);
    std::istringstream values(out.output);
    // One parser and one program serve all texts. This is sound because the texts use no
    // variables, so the Ans kept from one cannot reach the next, and each Compile has to replace
    // the program before it.
    ExpressionParser parser;
    ExpressionProgram program;
    int compared = 0;
    for (const std::string& t : texts) {
        std::string hex;
        ASSERT_TRUE(std::getline(values, hex)) << "no value for " << t;
        // The C function strtod reads decimal and hexadecimal floats as well as inf and nan, so
        // each of these forms can come back from Python.
        const double expected = std::strtod(hex.c_str(), nullptr);
        // Kept as a copy, since the same parser is used again for the compiled run before the two
        // texts are compared.
        const std::string direct = parser.Evaluate(t);
        ASSERT_EQ(parser.GetErrorCode(), 0) << t << " -> " << direct;
        EXPECT_TRUE(SameDouble(parser.GetResult(), expected))
            << t << ": ours " << parser.GetResult() << ", python " << hex;
        // The compiled form gives the same value and text (a not-a-number by kind: the
        // optimiser may fold the two forms to NaNs of either sign).
        ASSERT_TRUE(parser.Compile(t, program)) << t;
        // This has to be read before Run replaces the result. As it comes after Compile, the check
        // also relies on Compile leaving the last result alone.
        const double directValue = parser.GetResult();
        EXPECT_EQ(NormalizeNan(parser.Run(program)), NormalizeNan(direct)) << t;
        EXPECT_TRUE(SameDouble(parser.GetResult(), directValue)) << t;
        ++compared;
    }
    EXPECT_EQ(compared, static_cast<int>(texts.size()));
}

// Runs a text directly and compiled on separate lists; both must agree on the text,
// the value and every variable left behind. Texts with a syntax error do not compile.
void ExpectCompiledEqualsDirect(const std::string& text, const std::vector<std::pair<std::string, double>>& vars) {
    ExpressionVariableList l1, l2;
    for (const auto& [n, v] : vars) {
        l1.SetVariable(n, v);
        l2.SetVariable(n, v);
    }
    ExpressionParser direct(&l1), compiled(&l2);
    ExpressionProgram program;
    const std::string d = direct.Evaluate(text);
    // If the text does not compile, the direct run must have failed too. The variables are not
    // compared then: a direct run can store a value before it meets the error, as "C = 3 4" does,
    // while here nothing has been run.
    if (!compiled.Compile(text, program)) {
        EXPECT_NE(direct.GetErrorCode(), 0) << text;
        return;
    }
    EXPECT_EQ(NormalizeNan(compiled.Run(program)), NormalizeNan(d)) << text;
    // The count catches variables whose names are not in the list below.
    EXPECT_EQ(l1.Count(), l2.Count()) << text;
    for (const char* n : {"A", "B", "Z", "X", "Ans"}) {
        // Both start from the same odd value, so a variable missing from both lists still compares
        // equal, while one found in a single list shows up.
        double a = 1234.5, b = 1234.5;
        EXPECT_EQ(l1.GetVariable(n, &a), l2.GetVariable(n, &b)) << text << " " << n;
        EXPECT_TRUE(SameDouble(a, b)) << text << " " << n;
    }
}

TEST(ExpressionEvaluator, CompiledFormKeepsValuesErrorsAndAssignments) {
    // Each row starts from fresh lists here, so the results differ from the table: "A*2" gives 4,
    // not 10. Only the agreement of the two forms is tested, not the expected text.
    for (const Case& c : GrammarCases) ExpectCompiledEqualsDirect(c.text, {{"A", 2}, {"B", 3}});
    for (const char* t : {"Z = X * 2 + undefinedname", "Z = FACTORIAL(X) + nofn(2)", "Z = (X = 2)",
                          "A = 1, B", "X = B / 0", "Z = 2 * A", "A = 7.5!", "pi = 2"})
        ExpectCompiledEqualsDirect(t, {{"A", 2}, {"B", 3}, {"X", 4.5}});
    // The same program runs on a changed list: variables are read at run time.
    ExpressionVariableList list;
    ExpressionParser parser(&list);
    ExpressionProgram program;
    // An undefined name does not stop the compilation; it becomes an error when the program runs,
    // and the column still points into the source text, where X is character 5.
    ASSERT_TRUE(parser.Compile("Z = X * 2", program));
    EXPECT_EQ(parser.Run(program), "Error: Unknown variable X (col 5)");
    list.SetVariable("x", 21);
    EXPECT_EQ(parser.Run(program), "Ans = 42");
    double z = 0;
    EXPECT_EQ(list.GetVariable("z", &z), 1);
    EXPECT_EQ(z, 42);
}

TEST(ExpressionEvaluator, RandomBytesRunCleanAndThreadsAgree) {
    std::mt19937 rng(7);
    std::vector<std::string> texts;
    const std::string alphabet = "0123456789.eE+-*/%^!&|<>=() \tABCXYZsinqrtlogfacPIEULER$\x80\xff";
    for (int i = 0; i < 100000; ++i) {
        // Lengths run from 0 to 40, so empty texts are covered as well.
        std::string s(std::uniform_int_distribution<int>(0, 40)(rng), ' ');
        // Every fourth text takes arbitrary bytes, zero included. The others draw from the
        // alphabet, which makes valid numbers, names and operators far more likely. The
        // distribution uses int because the standard does not allow char there.
        for (char& c : s)
            c = (i % 4 == 0) ? static_cast<char>(std::uniform_int_distribution<int>(0, 255)(rng))
                             : alphabet[std::uniform_int_distribution<size_t>(0, alphabet.size() - 1)(rng)];
        texts.push_back(std::move(s));
    }
    auto evaluateAll = [&](size_t first, size_t step, std::vector<std::string>& out) {
        for (size_t i = first; i < texts.size(); i += step) {
            // A fresh list and parser for each text keep assignments from leaking into the next
            // one. Otherwise the results would depend on which texts a thread had handled before,
            // and the serial and threaded runs could differ.
            ExpressionVariableList list;
            list.SetVariable("A", 1.5);
            list.SetVariable("X", -2);
            ExpressionParser parser(&list);
            out[i] = parser.Evaluate(texts[i]);
        }
    };
    std::vector<std::string> serial(texts.size()), threaded(texts.size());
    evaluateAll(0, 1, serial);
    std::vector<std::thread> pool;
    // Thread t handles the texts t, t + 8, t + 16 and so on, so the step must equal the number of
    // threads. Each element of the result is written by one thread, which is why no lock is
    // needed. The vector goes in through std::ref because std::thread copies its arguments.
    for (size_t t = 0; t < 8; ++t) pool.emplace_back(evaluateAll, t, 8, std::ref(threaded));
    for (auto& th : pool) th.join();
    EXPECT_EQ(serial, threaded);
    for (const std::string& r : serial) EXPECT_LE(r.size(), 255u);
}

}  // namespace
