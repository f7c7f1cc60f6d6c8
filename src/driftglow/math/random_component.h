// The random vectors draw integers uniform over 0..32767, whatever the C
// library's RAND_MAX, and map them to [-1, 1].
#pragma once

namespace driftglow {

// A value of rand() reduced to 0..32767 without bias.
int randomInt15();

// r * 2 / 32767 - 1 in double precision, rounded to float.
inline float randomComponent() { return static_cast<float>(randomInt15() * 2.0 / 32767.0 - 1.0); }

}  // namespace driftglow
