#pragma once

// Synthetic fichas for the simulated service: the record keys of one ficha answer as the real
// service sends them (Windows-1252 bytes, lines ending CR LF), without the exchange keys, which
// the service adds when it answers.

#include <string>

namespace vantrel::sim
{

inline constexpr int kFirstSampleFicha = 1001;

// The record keys of sample ficha `number`. The same number always gives the same bytes. Every
// fourth sample has no bank guides and every fifth no pendencies, so both paths are exercised.
std::string SampleFicha(int number);

} // namespace vantrel::sim
