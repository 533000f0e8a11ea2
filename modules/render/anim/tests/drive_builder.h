// Test helper: the two input blocks of a drive, written in pre-order the way a script does.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <vector>

#include "anim/anim_drives.h"

namespace tarvo::render::anim::testing {

// Assembles the word and double blocks of a drive through chained calls and hands both to
// AnimDrives. Each call appends one node, starting with its kind in the words and its numbers in
// the doubles. Nothing records where a node ends, so the order of calls is the tree: a delay,
// repeat or group comes before the nodes it contains.
struct DriveBlocks {
  std::vector<std::int32_t> words;
  std::vector<double> doubles;

  DriveBlocks(double start, std::vector<double> values, std::int32_t flags = 0, std::int32_t key = 7) {
    // The header is the value count, flags and key, followed by one number per value, counted up
    // from 100. The start time leads the doubles, ahead of the initial values.
    words = {std::int32_t(values.size()), flags, key};
    for (std::size_t i = 0; i < values.size(); ++i) words.push_back(std::int32_t(100 + i));
    doubles.push_back(start);
    doubles.insert(doubles.end(), values.begin(), values.end());
  }
  DriveBlocks& timing(std::int32_t target, double from, double to, double duration, bool fromCurrent = false,
                      std::vector<double> samples = {}, bool sampled = false) {
    // The sample count also tells whether there are samples: -1 means none were given, which
    // differs from a sampled curve of length 0.
    words.insert(words.end(), {0, target, fromCurrent ? 1 : 0, sampled ? std::int32_t(samples.size()) : -1});
    doubles.insert(doubles.end(), {from, to, duration});
    doubles.insert(doubles.end(), samples.begin(), samples.end());
    return *this;
  }
  DriveBlocks& spring(std::int32_t target, bool clamp, std::initializer_list<double> p) {
    words.insert(words.end(), {1, target, clamp ? 1 : 0});
    doubles.insert(doubles.end(), p);
    return *this;
  }
  DriveBlocks& decay(std::int32_t target, double from, double velocity, double rate) {
    words.insert(words.end(), {2, target});
    doubles.insert(doubles.end(), {from, velocity, rate});
    return *this;
  }
  DriveBlocks& delay(double duration) {
    words.push_back(3);
    doubles.push_back(duration);
    return *this;
  }
  DriveBlocks& repeat(double count, bool reset) {
    words.insert(words.end(), {4, reset ? 1 : 0});
    doubles.push_back(count);
    return *this;
  }
  DriveBlocks& group(std::int32_t kind, std::int32_t children) {
    // The kind is written as the tag itself, and exactly as many child nodes as announced must be
    // appended next.
    words.insert(words.end(), {kind, children});
    return *this;
  }
  std::int32_t createIn(AnimDrives& drives) const {
    return drives.create(words.data(), words.data() + words.size(), doubles.data(), doubles.data() + doubles.size());
  }
};

}  // namespace tarvo::render::anim::testing
