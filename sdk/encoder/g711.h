#pragma once
// ITU-T G.711 companding of 16-bit linear PCM, A-law and mu-law, one sample at a time. Shared by
// the encoder stand-in and the Hik SDK stand-in.

#include <cstdint>

namespace g711 {

uint8_t LinearToALaw(int16_t pcm);
int16_t ALawToLinear(uint8_t code);
uint8_t LinearToMuLaw(int16_t pcm);
int16_t MuLawToLinear(uint8_t code);

// Whole buffers: `samples` samples of little-endian 16-bit PCM to as many codes, and back.
void EncodeBlock(bool a_law, const uint8_t* pcm_le, int samples, uint8_t* codes);
void DecodeBlock(bool a_law, const uint8_t* codes, int samples, uint8_t* pcm_le);

}  // namespace g711
