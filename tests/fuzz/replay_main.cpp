// SPDX-License-Identifier: MIT
// Without libFuzzer: feeds the fuzz target a fixed-seed stream of generated texts built
// from the characters that matter to number reading, plus long digit runs, so the
// property is checked in every ordinary test run.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

int main(int argc, char** argv)
{
    const long iterations = argc > 1 ? std::atol(argv[1]) : 300000;
    std::mt19937_64 random(20261213);
    const std::string alphabet = "0123456789000999+-..eEeE&&HhOoFfaA7 \t\n\rx,";
    std::uniform_int_distribution<int> length(0, 40), pick(0, int(alphabet.size()) - 1);
    std::uniform_int_distribution<int> byte(0, 255), kind(0, 9);
    for (long i = 0; i < iterations; ++i) {
        std::string text;
        const int n = length(random);
        for (int k = 0; k < n; ++k) {
            if (kind(random) == 0)
                text.push_back(char(byte(random)));
            else
                text.push_back(alphabet[pick(random)]);
        }
        if (i % 1000 == 0)
            text += std::string(std::size_t(byte(random)) * 20, '9') + "e-" +
                    std::to_string(byte(random));
        LLVMFuzzerTestOneInput(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
    }
    std::printf("%ld generated texts agree\n", iterations);
    return 0;
}
