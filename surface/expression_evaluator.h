// A small evaluator of arithmetic expressions over real numbers with named
// variables, two constants (PI, EULER) and a few functions. User expressions of the
// silting-up model compute their parameters with it.
//
// `ExpressionParser::Evaluate` takes one text of at most 255 characters and returns
// "Ans = %g" with the value or "Error: %s (col %i)"; errors never leave it. The
// grammar, lowest binding first: assignment (only right after a leading identifier),
// bitwise (& | << >>), comparison (= <> < > <= >=), additive, multiplicative
// (* / % and || as exclusive or), power (^, left to right), factorial (!), unary minus,
// operand (function call or primary).
//
// A text evaluated in many cells can be compiled once (`Compile`) into a postfix
// program and run per cell (`Run`) with the same values, errors and columns: a text
// compiles only when it has no syntax error, so everything that can still fail at run
// time (unknown variable or function, factorial of a non-integer) fails in the same
// order as in a direct evaluation. Callers evaluate texts that do not compile with
// `Evaluate`, which reports their syntax error exactly.
//
// "!" is a token of its own, like "-", so 3!! is 720 and 2!+1 is 3.
// Integer operators never trap: a NaN or infinite operand gives NaN, finite operands
// outside 32 bits saturate, a remainder by 0 gives NaN and shift counts are taken
// modulo 32. Only ASCII characters form tokens. No state is shared between parsers.
#pragma once

#include <string>
#include <string_view>
#include <vector>

class ExpressionVariableList {
public:
    static constexpr int NameLength = 30;  // names are stored and compared on this many characters

    // Defines or overwrites a variable (names ignore letter case); returns 1.
    int SetVariable(std::string_view name, double value);
    // 1 and the value when the name is defined, else 0 and value untouched.
    int GetVariable(std::string_view name, double* value) const;
    void Clear() { entries.clear(); }
    int Count() const { return static_cast<int>(entries.size()); }
    // For callers that define the same variables for many evaluations: the value of
    // entry i (0..Count()-1), and dropping every entry from n on (memory is kept).
    void SetValueAt(int i, double value) { entries[static_cast<size_t>(i)].value = value; }
    void Truncate(int n) { entries.resize(static_cast<size_t>(n)); }

private:
    struct entry {
        std::string name;   // as last written
        std::string upper;  // upper case, for lookups
        double value = 0;
    };
    int Find(std::string_view upperName) const;
    std::vector<entry> entries;
    friend class ExpressionParser;
};

// One compiled expression: postfix operations over a value stack.
struct ExpressionProgram {
    enum opcode : unsigned char {
        PushNumber, PushIdentifier, Assign, Negate, Binary, Factorial, Call
    };
    struct operation {
        opcode op;
        int kind = 0;        // Binary: operator; Call: function (-1 unknown)
        int column = 0;      // error column where the operation can fail
        double number = 0;   // PushNumber
        int name = -1;       // PushIdentifier, Assign, unknown Call: index into names
    };
    std::vector<operation> code;
    std::vector<std::string> names;       // as written
    std::vector<std::string> upperNames;  // upper case, first NameLength characters
    int maxDepth = 0;
    bool valid = false;
};

class ExpressionParser {
public:
    // The parser uses the given list, or an own empty one when none is given.
    explicit ExpressionParser(ExpressionVariableList* variables = nullptr);

    // Evaluates one text; returns "Ans = %g" or "Error: %s (col %i)". The value is
    // also stored as the variable Ans.
    const std::string& Evaluate(std::string_view text);
    // Compiles a text without evaluating it; false (program invalid) when the text
    // has a syntax error or is too long.
    bool Compile(std::string_view text, ExpressionProgram& program);
    // Runs a compiled program as Evaluate would run its text.
    const std::string& Run(const ExpressionProgram& program);

    double GetResult() const { return result; }
    // 0 after a successful evaluation, else the error code of the last one.
    int GetErrorCode() const { return errorCode; }
    ExpressionVariableList& Variables() { return *variables; }

    // The exception that carries an error inside the evaluator.
    struct Error {
        int column;
        int code;
        std::string message;  // text of the code and its part, at most 255 characters
        Error(int column, int code, std::string_view part = {});
    };

    static constexpr int MaxLength = 255;

private:
    enum tokentype { None = -1, Delimiter = 0, Number = 1, Identifier = 2, Function = 3 };

    void NextToken();
    double ParseAssignment();
    double ParseBitwise();
    double ParseComparison();
    double ParseAdditive();
    double ParseMultiplicative();
    double ParsePower();
    double ParseFactorial();
    double ParseUnary();
    double ParseOperand();
    double ParsePrimary();
    double GetIdentifierValue(std::string_view name, int column);
    double CallFunction(std::string_view name, double argument, int column);
    int TokenColumn() const;
    bool TokenIs(const char* text) const { return token == text; }
    void Emit(ExpressionProgram::operation op, int depthChange);
    int NameIndex(std::string_view name);
    void Finish(double value);
    void Fail(const Error& e);

    ExpressionVariableList ownVariables;
    ExpressionVariableList* variables;
    std::string_view text;   // the expression of the current evaluation
    size_t position = 0;     // next unread character
    std::string_view token;  // current token (a view into text)
    int tokenType = None;
    double result = 0;
    int errorCode = 0;
    std::string resultText;
    // Compiling: operations are emitted instead of evaluated.
    ExpressionProgram* program = nullptr;
    int depth = 0;
};
