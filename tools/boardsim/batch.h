// boardsim batch: many boards booted by a few worker processes, each compared with its golden report.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace boardsim {

struct BatchShard {
  unsigned index = 0;  // K of K/N, from 0
  unsigned count = 1;  // N
};

struct BatchOptions {
  unsigned jobs = 1;
  std::optional<BatchShard> shard;
  std::optional<std::string> expect;  // folder of golden reports to compare with
  std::optional<std::string> record;  // folder to write golden reports into
  bool json = false;
  unsigned timeout_seconds = 300;  // a board that takes longer is taken for hung
  std::vector<std::string> inputs;  // board files and folders of them; with merge, the JSON Lines files
  // The inputs are `batch --json` outputs of shards of one batch (the tasks of a cluster's array
  // job, say): print them as one batch prints its boards, and its exit status.
  bool merge = false;
};

// "K/N" with K < N; none when the text is not that.
std::optional<BatchShard> ParseShard(const std::string& text);

// Whether a board falls in a shard, by its key: the board's path below the folder given, or the
// file's path as given. The same key gives the same shard on every machine, wherever the folder lies.
bool InShard(const std::string& key, const BatchShard& shard);

// Runs the batch, printing one line (or JSON object) per board and a summary; returns the worst
// exit status of the boards. Throws sim::BoardError for bad input found before anything boots.
int RunBatch(const BatchOptions& options);

// The shards' JSON Lines as one batch: every board once, sorted by file, and one summary with the
// worst exit status. Throws sim::BoardError for a file that is not a finished batch's output, or a
// board two shards both report.
int MergeBatches(const BatchOptions& options);

}  // namespace boardsim
