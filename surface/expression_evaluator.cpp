// Tokenizer, grammar levels, the compiled form and the variable list of the
// expression evaluator.
#include "surface/expression_evaluator.h"

#include <array>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>

namespace {

// Evaluates text expressions with named variables, either at once or by compiling them to a
// postfix program that can be run repeatedly. NextToken hands one token at a time to a chain of
// grammar methods, from ParseAssignment, which binds loosest, down to ParsePrimary. These methods
// work in two modes: with program null they compute and return values, and with program set they
// emit operations and their return values carry no meaning. Run replays such operations on a stack
// with the same arithmetic helpers. Failures travel as thrown Error objects to Evaluate, Compile
// or Run; a successful Evaluate or Run ends in Finish, which also stores the variable Ans.
constexpr double NaN = std::numeric_limits<double>::quiet_NaN();

bool IsLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }
// The minus sign, "!" and the parentheses are left out on purpose: NextToken makes each of them a
// token of its own, while the characters here are joined into runs.
bool IsOperatorChar(char c) {
    for (const char* p = "&|<>=+/*%^"; *p; ++p)
        if (c == *p) return true;
    return false;
}

// Cuts to limit before converting, so names that differ only beyond the limit give the same key.
// Only ASCII letters change, whatever the locale.
std::string Upper(std::string_view s, size_t limit) {
    std::string u(s.substr(0, limit));
    for (char& c : u)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    return u;
}

const char* CodeText(int code) {
    switch (code) {
    case 1: return "Syntax error in part: ";
    case 2: return "Syntax error";
    case 3: return "Parentesis ) missing";
    case 4: return "Empty expression";
    case 5: return "Unexpected part: ";
    case 6: return "Unexpected end of expression";
    case 7: return "Value expected";
    case 101: return "Unknown operator ";
    case 102: return "Unknown function ";
    case 103: return "Unknown variable ";
    case 200: return "Too long expression, maximum number of characters exceeded";
    case 300: return "Defining variable failed";
    case 400: return "Integer value expected in function ";
    default: return "Unknown error";
    }
}

// Operators of the binary levels.
enum binaryop { OpAnd, OpOr, OpShl, OpShr, OpEq, OpNe, OpLt, OpGt, OpLe, OpGe, OpAdd, OpSub, OpMul, OpDiv,
                OpMod, OpXor, OpPow };

// The order must match FunctionNames, because FindFunction returns the array index as the function
// code. FunctionCount has to stay last, as it sizes the array.
enum function { FnAbs, FnExp, FnSign, FnSqrt, FnLog, FnLog10, FnSin, FnCos, FnTan, FnAsin, FnAcos, FnAtan,
                FnFactorial, FunctionCount };
const char* const FunctionNames[FunctionCount] = {"ABS", "EXP", "SIGN", "SQRT", "LOG",  "LOG10", "SIN",
                                                  "COS", "TAN", "ASIN", "ACOS", "ATAN", "FACTORIAL"};

// Ignores case. The result -1 is also stored in compiled Call operations, where Run turns it into
// the error for an unknown function.
int FindFunction(std::string_view name) {
    const std::string u = Upper(name, name.size());
    for (int i = 0; i < FunctionCount; ++i)
        if (u == FunctionNames[i]) return i;
    return -1;
}

// Truncation toward zero to 32 bits, saturating; the operand must be finite.
int32_t ToInt32(double v) {
    // The limits are tested before the cast because converting an out-of-range double to an
    // integer is undefined. In range, the cast drops the fraction: -3.9 becomes -3.
    if (v >= 2147483647.0) return INT32_MAX;
    if (v <= -2147483648.0) return INT32_MIN;
    return static_cast<int32_t>(v);
}

// Comparisons yield 1.0 or 0.0, and the real operators follow IEEE rules, so a division by zero
// gives an infinity or NaN and no error. Operators not handled in the first switch go on to the
// integer part.
double Binary(int op, double a, double b) {
    switch (op) {
    case OpAdd: return a + b;
    case OpSub: return a - b;
    case OpMul: return a * b;
    case OpDiv: return a / b;
    case OpPow: return std::pow(a, b);
    case OpEq: return a == b ? 1.0 : 0.0;
    case OpNe: return a == b ? 0.0 : 1.0;
    case OpLt: return a < b ? 1.0 : 0.0;
    case OpGt: return a > b ? 1.0 : 0.0;
    case OpLe: return a <= b ? 1.0 : 0.0;
    case OpGe: return a >= b ? 1.0 : 0.0;
    default: break;
    }
    // Integer operators.
    if (!std::isfinite(a) || !std::isfinite(b)) return NaN;
    // Both operands lose their fraction first, so 5.9 & 3.2 is computed as 5 & 3 and gives 1.
    const int32_t x = ToInt32(a), y = ToInt32(b);
    switch (op) {
    case OpAnd: return static_cast<double>(x & y);
    case OpOr: return static_cast<double>(x | y);
    case OpXor: return static_cast<double>(x ^ y);
    // The shift is done unsigned because shifting a negative or overflowing signed value left can
    // be undefined. The mask keeps the count within 0 to 31, so a count of 33 shifts by 1.
    case OpShl: return static_cast<double>(static_cast<int32_t>(static_cast<uint32_t>(x) << (y & 31)));
    case OpShr: return static_cast<double>(x >> (y & 31));
    case OpMod:
        if (y == 0) return NaN;
        // The quotient of this pair does not fit into 32 bits, which makes the C++ remainder
        // undefined; the mathematical remainder is 0.
        if (x == INT32_MIN && y == -1) return 0.0;
        // The remainder takes the sign of the left operand: -7 % 3 gives -1.
        return static_cast<double>(x % y);
    default: return NaN;
    }
}

// Factorial of an exact 32-bit integer (checked by the caller): the product
// n (n-1) ... 2, n itself for n <= 2, 1 where that is 0; infinite from 171 on.
double FactorialOf(int32_t n) {
    // 171! is beyond the largest double. Leaving here also keeps the loop below short for huge n.
    if (n >= 171) return std::numeric_limits<double>::infinity();
    // The product is built in double, since 13! already exceeds 32 bits. For n = 5 it runs 5, 20,
    // 60, 120; for n = -3 the loop is skipped and -3 is returned.
    double r = n;
    for (int32_t k = n - 1; k >= 2; --k) r *= k;
    return r == 0 ? 1.0 : r;
}

bool IsExactInt32(double v) {
    // Guards the casts to int32_t in front of FactorialOf: NaN, infinities, values out of range
    // and fractions such as 2.5 are all refused.
    return std::isfinite(v) && v >= -2147483648.0 && v <= 2147483647.0 && v == std::trunc(v);
}

double Apply(int fn, double x) {
    switch (fn) {
    case FnAbs: return std::fabs(x);
    case FnExp: return std::exp(x);
    // Zero of either sign and NaN both give 0.
    case FnSign: return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
    case FnSqrt: return std::sqrt(x);
    case FnLog: return std::log(x);
    case FnLog10: return std::log10(x);
    case FnSin: return std::sin(x);
    case FnCos: return std::cos(x);
    case FnTan: return std::tan(x);
    case FnAsin: return std::asin(x);
    case FnAcos: return std::acos(x);
    case FnAtan: return std::atan(x);
    // FnFactorial would end here, so callers must branch to FactorialOf before calling Apply.
    default: return NaN;
    }
}

// Value of a number token: its longest leading part that reads as a real number.
double NumberValue(std::string_view s) {
    double v = 0;
    // Reading stops at the first character that does not fit, so the token "1.2.3" gives 1.2 and
    // "2E" gives 2.
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec == std::errc::result_out_of_range) {
        // Overflow and underflow: the IEEE result (infinity, zero or a subnormal).
        std::string copy(s.data(), static_cast<size_t>(end - s.data()));
        // from_chars leaves v unchanged when the value is out of range, so strtod supplies it. It
        // needs a terminated string, hence the copy.
        v = std::strtod(copy.c_str(), nullptr);
    } else if (ec != std::errc()) {
        // Reached when no number can be read at all, as for a lone ".".
        v = 0;
    }
    return v;
}

}  // namespace

// ------------------------------------------------------------------ variable list

int ExpressionVariableList::Find(std::string_view upperName) const {
    // Compares with the stored upper-case keys only, so the caller must pass a name already put
    // through Upper with NameLength. The returned index is valid for entries as long as the list
    // is not rearranged.
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].upper == upperName) return static_cast<int>(i);
    return -1;
}

int ExpressionVariableList::SetVariable(std::string_view name, double value) {
    // Names are significant only up to NameLength characters; longer ones that agree up to there
    // share one entry.
    name = name.substr(0, NameLength);
    std::string u = Upper(name, NameLength);
    const int i = Find(u);
    if (i >= 0) {
        // The spelling of the latest assignment replaces the earlier one, while the key stays the
        // same: setting "Abc" after "ABC" updates one entry.
        entries[static_cast<size_t>(i)].name.assign(name);
        entries[static_cast<size_t>(i)].value = value;
    } else {
        entries.push_back({std::string(name), std::move(u), value});
    }
    return 1;
}

int ExpressionVariableList::GetVariable(std::string_view name, double* value) const {
    const int i = Find(Upper(name, NameLength));
    // An unknown name leaves *value untouched.
    if (i < 0) return 0;
    *value = entries[static_cast<size_t>(i)].value;
    return 1;
}

// ------------------------------------------------------------------ errors

ExpressionParser::Error::Error(int col, int c, std::string_view part) : column(col), code(c), message(CodeText(c)) {
    // These are the codes whose text is completed by the offending part. For the others a passed
    // part is ignored.
    const bool takesPart = c == 1 || c == 5 || c == 101 || c == 102 || c == 103 || c == 400;
    if (takesPart) message.append(part.substr(0, part.size()));
    if (message.size() > static_cast<size_t>(MaxLength)) message.resize(MaxLength);
}

// ------------------------------------------------------------------ parser

ExpressionParser::ExpressionParser(ExpressionVariableList* list) : variables(list ? list : &ownVariables) {}

// Columns count from 1. Since position stands just behind the token, its length is subtracted; at
// the end of "1+" the token is empty and the column is 3. This holds only while token and position
// belong together.
int ExpressionParser::TokenColumn() const { return static_cast<int>(position - token.size()) + 1; }

void ExpressionParser::NextToken() {
    while (position < text.size() && (text[position] == ' ' || text[position] == '\t')) ++position;
    const size_t start = position;
    if (position >= text.size()) {
        // An empty Delimiter is the end mark that the parser tests for. Further calls at the end
        // return it again.
        token = text.substr(position, 0);
        tokenType = Delimiter;
        return;
    }
    const char c = text[position];
    // One character per token, so that "2--3" splits into a subtraction and a sign and gives 5,
    // and nested parentheses stay separate.
    if (c == '(' || c == ')' || c == '-' || c == '!') {
        ++position;
        tokenType = Delimiter;
    } else if (IsOperatorChar(c)) {
        while (position < text.size() && IsOperatorChar(text[position])) ++position;
        // The whole run becomes one token, which is how "<=" and "||" are recognised. A run that
        // is no operator, such as "&&", matches no grammar level and is reported by Evaluate with
        // code 101.
        tokenType = Delimiter;
    } else if (IsDigit(c) || c == '.') {
        while (position < text.size() && (IsDigit(text[position]) || text[position] == '.')) ++position;
        // The exponent sign has to be taken here; otherwise "1E-3" would be split at the minus.
        if (position < text.size() && (text[position] == 'E' || text[position] == 'e')) {
            ++position;
            if (position < text.size() && (text[position] == '+' || text[position] == '-')) ++position;
            while (position < text.size() && IsDigit(text[position])) ++position;
        }
        tokenType = Number;
    } else if (IsLetter(c)) {
        while (position < text.size() && (IsLetter(text[position]) || IsDigit(text[position]))) ++position;
        // Looks past blanks with a separate index, so position stays right behind the name. A name
        // followed by "(" is a function, even with blanks between, as in "SIN (1)".
        size_t p = position;
        while (p < text.size() && (text[p] == ' ' || text[p] == '\t')) ++p;
        tokenType = (p < text.size() && text[p] == '(') ? Function : Identifier;
    } else {
        throw Error(static_cast<int>(start) + 1, 1, text.substr(start));
    }
    token = text.substr(start, position - start);
}

// depthChange is the operation's net effect on the run-time stack. For "1+2*3" three pushes raise
// depth to 3 and the two Binary operations lower it to 1, so maxDepth is 3.
void ExpressionParser::Emit(ExpressionProgram::operation op, int depthChange) {
    program->code.push_back(op);
    depth += depthChange;
    if (depth > program->maxDepth) program->maxDepth = depth;
}

// Adds an entry for every use, without merging repeats. Both arrays must grow together, because
// one index serves the spelling for messages and the key for lookup.
int ExpressionParser::NameIndex(std::string_view name) {
    program->names.emplace_back(name.substr(0, ExpressionVariableList::NameLength));
    program->upperNames.push_back(Upper(name, ExpressionVariableList::NameLength));
    return static_cast<int>(program->names.size()) - 1;
}

double ExpressionParser::ParseAssignment() {
    // An assignment is possible only at the start of the text. Further on, "=" is a comparison:
    // "a=b=3" stores 1 or 0 in a, depending on whether b equals 3.
    if (tokenType == Identifier) {
        const std::string_view name = token;
        const size_t savedPosition = position;
        NextToken();
        if (TokenIs("=")) {
            NextToken();
            const double v = ParseBitwise();
            // Emitted after the right side, whose value is then on top of the stack. Assign leaves
            // it there as the result, hence no change in depth.
            if (program)
                Emit({ExpressionProgram::Assign, 0, 0, 0, NameIndex(name)}, 0);
            else
                variables->SetVariable(name, v);
            return v;
        }
        // Not an assignment: token, type and position are all put back, so that ParseBitwise
        // starts again at the name.
        token = name;
        tokenType = Identifier;
        position = savedPosition;
    }
    return ParseBitwise();
}

// The two bit operators and the shifts share this one level and group from the left: 1|2&2 is
// (1|2)&2 and gives 2, where C would give 3.
double ExpressionParser::ParseBitwise() {
    double a = ParseComparison();
    for (;;) {
        int op;
        if (TokenIs("&")) op = OpAnd;
        else if (TokenIs("|")) op = OpOr;
        else if (TokenIs("<<")) op = OpShl;
        else if (TokenIs(">>")) op = OpShr;
        else return a;
        NextToken();
        const double b = ParseComparison();
        // Both operands have emitted their code by now, so the operator follows them in postfix
        // order and replaces two stack values by one.
        if (program) Emit({ExpressionProgram::Binary, op}, -1);
        else a = Binary(op, a, b);
    }
}

// Comparisons group from the left on their 1 or 0 results: 3>2>1 becomes 1>1 and gives 0.
double ExpressionParser::ParseComparison() {
    double a = ParseAdditive();
    for (;;) {
        int op;
        if (TokenIs("=")) op = OpEq;
        else if (TokenIs("<>")) op = OpNe;
        else if (TokenIs("<")) op = OpLt;
        else if (TokenIs(">")) op = OpGt;
        else if (TokenIs("<=")) op = OpLe;
        else if (TokenIs(">=")) op = OpGe;
        else return a;
        NextToken();
        const double b = ParseAdditive();
        if (program) Emit({ExpressionProgram::Binary, op}, -1);
        else a = Binary(op, a, b);
    }
}

double ExpressionParser::ParseAdditive() {
    double a = ParseMultiplicative();
    for (;;) {
        int op;
        if (TokenIs("+")) op = OpAdd;
        else if (TokenIs("-")) op = OpSub;
        else return a;
        NextToken();
        const double b = ParseMultiplicative();
        if (program) Emit({ExpressionProgram::Binary, op}, -1);
        else a = Binary(op, a, b);
    }
}

// "||" is the exclusive or and binds as tightly as a product: 2*3||1 is 6 xor 1, which gives 7.
double ExpressionParser::ParseMultiplicative() {
    double a = ParsePower();
    for (;;) {
        int op;
        if (TokenIs("*")) op = OpMul;
        else if (TokenIs("/")) op = OpDiv;
        else if (TokenIs("%")) op = OpMod;
        else if (TokenIs("||")) op = OpXor;
        else return a;
        NextToken();
        const double b = ParsePower();
        if (program) Emit({ExpressionProgram::Binary, op}, -1);
        else a = Binary(op, a, b);
    }
}

// Powers group from the left, so 2^3^2 is 64. The sign is taken further down and binds tighter:
// -2^2 is 4, and 2^-1 is accepted.
double ExpressionParser::ParsePower() {
    double a = ParseFactorial();
    while (TokenIs("^")) {
        NextToken();
        const double b = ParseFactorial();
        if (program) Emit({ExpressionProgram::Binary, OpPow}, -1);
        else a = Binary(OpPow, a, b);
    }
    return a;
}

// The postfix "!" may be repeated: 3!! is the factorial of 6, which is 720. It applies after a
// leading minus, so -3! takes the factorial of -3.
double ExpressionParser::ParseFactorial() {
    double a = ParseUnary();
    while (TokenIs("!")) {
        NextToken();
        if (program) {
            // The integer check has to wait for Run, as no value is known yet. Column -1 stands
            // for no recorded position, as in the direct branch.
            Emit({ExpressionProgram::Factorial, 0, -1}, 0);
        } else {
            if (!IsExactInt32(a)) throw Error(-1, 400, "factorial");
            a = FactorialOf(static_cast<int32_t>(a));
        }
    }
    return a;
}

// Accepts a single minus; a second one reaches ParsePrimary and raises "Value expected".
double ExpressionParser::ParseUnary() {
    if (TokenIs("-")) {
        NextToken();
        const double v = ParseOperand();
        if (program) Emit({ExpressionProgram::Negate}, 0);
        return -v;
    }
    return ParseOperand();
}

// NextToken marks a name as Function only when "(" follows, so ParsePrimary reads exactly the
// parenthesised argument, and "SIN(0)+1" adds after the call.
double ExpressionParser::ParseOperand() {
    if (tokenType == Function) {
        const std::string_view name = token;
        NextToken();
        const double argument = ParsePrimary();
        return CallFunction(name, argument, TokenColumn());
    }
    return ParsePrimary();
}

double ExpressionParser::ParsePrimary() {
    if (tokenType == Number) {
        const double v = NumberValue(token);
        if (program) Emit({ExpressionProgram::PushNumber, 0, 0, v}, 1);
        NextToken();
        return v;
    }
    if (tokenType == Identifier) {
        const double v = GetIdentifierValue(token, TokenColumn());
        NextToken();
        return v;
    }
    if (TokenIs("(")) {
        NextToken();
        // Starts again at the loosest binary level, leaving out ParseAssignment, so no variable
        // can be set inside parentheses.
        const double v = ParseBitwise();
        if (!TokenIs(")")) throw Error(TokenColumn(), 3);
        NextToken();
        return v;
    }
    // A token that cannot start a value gives code 7; an empty one means the text ended too early.
    if (!token.empty()) throw Error(TokenColumn(), 7);
    throw Error(TokenColumn(), 6);
}

double ExpressionParser::GetIdentifierValue(std::string_view name, int column) {
    const std::string u = Upper(name, name.size());
    double v = 0;
    // The constants are tested first, so a variable named PI can be assigned but is not read back
    // under that name.
    if (u == "EULER") v = 2.718281828459045;
    else if (u == "PI") v = 3.141592653589793;
    else if (program) {
        // The variable need not exist while compiling. Run looks it up, and the column is kept for
        // its error message.
        Emit({ExpressionProgram::PushIdentifier, 0, column, 0, NameIndex(name)}, 1);
        return 0;
    } else if (!variables->GetVariable(name, &v)) {
        throw Error(column, 103, name);
    }
    if (program) Emit({ExpressionProgram::PushNumber, 0, 0, v}, 1);
    return v;
}

double ExpressionParser::CallFunction(std::string_view name, double argument, int column) {
    const int fn = FindFunction(name);
    if (program) {
        ExpressionProgram::operation op{ExpressionProgram::Call, fn, column};
        // An unknown function still compiles; its name is kept so that Run can report it.
        if (fn < 0) op.name = NameIndex(name);
        Emit(op, 0);
        return 0;
    }
    if (fn < 0) throw Error(column, 102, name);
    // Handled apart from Apply because the argument must first pass the integer check.
    if (fn == FnFactorial) {
        if (!IsExactInt32(argument)) throw Error(column, 400, "factorial");
        return FactorialOf(static_cast<int32_t>(argument));
    }
    return Apply(fn, argument);
}

void ExpressionParser::Finish(double value) {
    result = value;
    errorCode = 0;
    // Makes the result available to the next expression under the name Ans, in any case of
    // letters.
    variables->SetVariable("Ans", value);
    char buffer[64];
    // %g shortens the text to six significant digits; result keeps the full value.
    std::snprintf(buffer, sizeof buffer, "Ans = %g", value);
    resultText = buffer;
}

void ExpressionParser::Fail(const Error& e) {
    errorCode = e.code;
    char suffix[32];
    std::snprintf(suffix, sizeof suffix, " (col %i)", e.column);
    // The message part is shortened so that the column always fits.
    const size_t room = static_cast<size_t>(MaxLength) - 7 - std::char_traits<char>::length(suffix);
    // The 7 subtracted above is the length of this prefix. With the nine characters of " (col 12)"
    // the message gets MaxLength - 16, so the whole text stays within MaxLength.
    resultText = "Error: ";
    resultText.append(e.message, 0, room);
    resultText += suffix;
}

const std::string& ExpressionParser::Evaluate(std::string_view t) {
    // Selects the computing mode of the grammar methods.
    program = nullptr;
    try {
        if (t.size() > static_cast<size_t>(MaxLength)) throw Error(MaxLength + 1, 200);
        text = t;
        position = 0;
        result = 0;
        tokenType = None;
        // The grammar methods expect the current token to be loaded already, so the first one is
        // read here.
        NextToken();
        if (tokenType == Delimiter && token.empty()) throw Error(TokenColumn(), 4);
        const double v = ParseAssignment();
        // The grammar stops at the first token it cannot use. A leftover value or name, as in "2
        // 3", gives code 5; a leftover delimiter, as in "2)", gives code 101 below.
        if (tokenType != Delimiter) throw Error(TokenColumn(), 5, token);
        if (!token.empty()) throw Error(TokenColumn(), 101, token);
        Finish(v);
    } catch (const Error& e) {
        Fail(e);
    }
    return resultText;
}

// Translates without touching result, resultText or errorCode. Success is told by the return value
// and p.valid alone.
bool ExpressionParser::Compile(std::string_view t, ExpressionProgram& p) {
    p = ExpressionProgram{};
    program = &p;
    depth = 0;
    bool ok = true;
    try {
        if (t.size() > static_cast<size_t>(MaxLength)) throw Error(MaxLength + 1, 200);
        text = t;
        position = 0;
        tokenType = None;
        NextToken();
        if (tokenType == Delimiter && token.empty()) throw Error(TokenColumn(), 4);
        ParseAssignment();
        if (tokenType != Delimiter || !token.empty()) throw Error(TokenColumn(), 5);
    } catch (const Error&) {
        // The error's details are dropped; running the invalid program later reports a plain
        // "Syntax error".
        ok = false;
    }
    program = nullptr;
    // Drops the views into the caller's text, which may not outlive this call. The program holds
    // its own copies of the names.
    text = {};
    token = {};
    p.valid = ok;
    if (!ok) p.code.clear();
    return ok;
}

// Can be repeated for one program: variables are looked up by name on every run, so values set
// since compiling take effect.
const std::string& ExpressionParser::Run(const ExpressionProgram& p) {
    // Depth never exceeds the number of tokens, so a fixed stack suffices.
    std::array<double, MaxLength + 1> stack;
    // Index of the topmost value; -1 means an empty stack.
    int top = -1;
    result = 0;
    try {
        if (!p.valid) throw Error(-1, 2);
        for (const ExpressionProgram::operation& op : p.code) {
            switch (op.op) {
            case ExpressionProgram::PushNumber:
                stack[static_cast<size_t>(++top)] = op.number;
                break;
            case ExpressionProgram::PushIdentifier: {
                const int i = variables->Find(p.upperNames[static_cast<size_t>(op.name)]);
                if (i < 0) throw Error(op.column, 103, p.names[static_cast<size_t>(op.name)]);
                stack[static_cast<size_t>(++top)] = variables->entries[static_cast<size_t>(i)].value;
                break;
            }
            case ExpressionProgram::Assign:
                variables->SetVariable(p.names[static_cast<size_t>(op.name)], stack[static_cast<size_t>(top)]);
                break;
            case ExpressionProgram::Negate:
                stack[static_cast<size_t>(top)] = -stack[static_cast<size_t>(top)];
                break;
            case ExpressionProgram::Binary:
                // The left operand was pushed first and lies below: for 7-2 the stack holds 7, 2
                // and the result 5 replaces the 7.
                stack[static_cast<size_t>(top - 1)] =
                    Binary(op.kind, stack[static_cast<size_t>(top - 1)], stack[static_cast<size_t>(top)]);
                --top;
                break;
            case ExpressionProgram::Factorial:
            case ExpressionProgram::Call: {
                // The operand is replaced in place, so top does not move.
                double& x = stack[static_cast<size_t>(top)];
                if (op.op == ExpressionProgram::Call && op.kind < 0)
                    throw Error(op.column, 102, p.names[static_cast<size_t>(op.name)]);
                if (op.op == ExpressionProgram::Factorial || op.kind == FnFactorial) {
                    if (!IsExactInt32(x)) throw Error(op.column, 400, "factorial");
                    x = FactorialOf(static_cast<int32_t>(x));
                } else {
                    x = Apply(op.kind, x);
                }
                break;
            }
            }
        }
        // A valid program leaves exactly one value, because each operand pushes one and each
        // Binary removes one.
        Finish(stack[static_cast<size_t>(top)]);
    } catch (const Error& e) {
        Fail(e);
    }
    return resultText;
}
