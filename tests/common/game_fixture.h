// What the engine, module and protocol tests start the game with: one set of options, one test
// message file whose entries print their number and arguments, and one set of puzzles.
#pragma once
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace game_fixture {

// Options 7 to 14 of the test message file, the play key (4), the client key (5), and texts
// that replace the test form of a message entry.
struct Options {
    std::string play_key, client_key;
    int wheel_slots = 8, wheel_step = 100, solve_bonus = 100, vowel_cost = 250;
    int repeat_penalty = 50, miss_penalty = 70, wrong_solve_penalty = 250, rounds = 3;
    std::map<int, std::string> texts;
};

// Entry n shows as <n> or <n:argument:...>, with the conversions each entry takes. Prompts end
// in a blank (no default answer) except those of the yes/no questions, which end in their
// default letter as the real file's do.
inline std::string test_messages(const Options& o = {}) {
    std::map<int, std::string> texts = {
        {0, "<0> "},
        {16, "<16:%s>"},
        {21, "<21>"},
        {22, "<22>"},
        {23, "<23>"},
        {24, "<24:%d:%s:%s>"},
        {25, "<25:%d:%s:%s>"},
        {26, "<26:%s>"},
        {27, "<27:%s>"},
        {28, "<28>"},
        {29, "<29>"},
        {30, "<30>N"},
        {31, "<31>"},
        {32, "<32>"},
        {33, "<33:%s>"},
        {34, "<34:%s>"},
        {35, "<35:%s> "},
        {36, "<36:%d:%d>"},
        {37, "<37:%d> "},
        {38, "<38:%s:%s>"},
        {39, "<39>Y"},
        {40, "<40>"},
        {41, "<41>"},
        {42, "<42>"},
        {43, "<43>"},
        {44, "<44>"},
        {45, "<45:%s> "},
        {46, "<46>"},
        {47, "<47>"},
        {48, "<48>N"},
        {49, "<49>"},
        {50, "<50>"},
        {52, "<52:%s>"},
        {53, "<53:%s:%s:%s>"},
        {54, "<54:%d>"},
        {55, "<55:%d>"},
        {56, "<56:%s:%s:%s:%s>"},
        {57, "<57:%s:%s:%s:%s>"},
        {58, "<58:%c>"},
        {59, "<59>"},
        {60, "<60>"},
        {61, "<61>"},
        {62, "<62:%c>"},
        {63, "<63>"},
        {64, "<64>"},
        {65, "<65>"},
        {66, "<66:%s> "},
        {67, "<67>"},
        {68, "<68>"},
        {69, "<69:%d>"},
        {70, "<70:%c>"},
        {71, "<71:%c>"},
        {72, "<72:%c>"},
        {73, "<73:%d:%c>"},
        {74, "<74:%s>"},
        {75, "<75>"},
        {79, "<79:%s>"},
        {80, "<80:%s>"},
        {81, "<81:%s>"},
        {82, "<82>"},
        {83, "<83:%d:%s>"},
        {84, "<84:%d> "},
        {85, "<85>N"},
        {86, "<86>"},
        {87, "<87:%c>"},
        {88, "<88:%c>"},
        {89, "<89>"},
        {90, "<90>"},
    };
    for (int n = 16; n <= 94; ++n) // the other prompts
        if (texts.count(n) == 0) texts[n] = std::string("<").append(std::to_string(n)) + "> ";
    for (const auto& [n, text] : o.texts)
        texts[n] = text;
    texts[4] = o.play_key;
    texts[5] = o.client_key;
    const int options[] = {o.wheel_slots,    o.wheel_step,   o.solve_bonus,         o.vowel_cost,
                           o.repeat_penalty, o.miss_penalty, o.wrong_solve_penalty, o.rounds};
    for (int i = 0; i < 8; ++i)
        texts[7 + i] = std::to_string(options[i]);
    std::string file;
    for (const auto& [n, text] : texts)
        file += std::to_string(n) + " E" + std::to_string(n) + " {" + text + "}\n";
    return file;
}

// A puzzle as the tests give it: its lines (joined by single spaces in the file, with the
// breaks beside them) and its category.
struct Puzzle {
    int32_t number;
    std::vector<std::string> lines;
    std::string category = "C";
};

// Six one-line puzzles, one per category C1..C6, numbered 1 to 6: enough for a game of three.
inline std::vector<Puzzle> six_puzzles() {
    return {{1, {"NO. 1 HIT"}, "C1"}, {2, {"TEA FOR TWO"}, "C2"}, {3, {"SALT", "AND PEPPER"}, "C3"},
            {4, {"BLUE MOON"}, "C4"}, {5, {"GOOD LUCK"}, "C5"},   {6, {"OPEN DOOR"}, "C6"}};
}

// n one-line puzzles numbered 1..n with distinct phrases, all in category C.
inline std::vector<Puzzle> numbered_puzzles(int n) {
    std::vector<Puzzle> puzzles;
    for (int i = 1; i <= n; ++i)
        puzzles.push_back({i, {std::string("PUZZLE NUMBER ").append(std::to_string(i))}});
    return puzzles;
}

} // namespace game_fixture
