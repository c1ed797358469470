#pragma once

#include <condition_variable>
#include <cstdint>
#include <list>
#include <mutex>
#include <stop_token>

namespace fennex {

// The single downloads under way, by row, so that the page can stop every one of a row. Any
// thread may use it.
class RunningDownloads {
  struct Entry {
    Entry(std::int64_t forRow, std::uint64_t number) : row(forRow), id(number) {}
    const std::int64_t row;
    const std::uint64_t id;
    std::stop_source stop;
  };

 public:
  // Holds a download's place from its start to its end; leaving lets a cancel return.
  class Ticket {
   public:
    Ticket(RunningDownloads& owner, std::list<Entry>::iterator entry);
    Ticket(const Ticket&) = delete;
    Ticket& operator=(const Ticket&) = delete;
    ~Ticket();

    // Triggered when the download's row is cancelled.
    std::stop_token stopToken() const;

   private:
    RunningDownloads& owner_;
    std::list<Entry>::iterator entry_;
  };

  // A download of `row` starts.
  Ticket enter(std::int64_t row);
  // Asks every download of `row` under way to stop, and returns once each has ended.
  void cancel(std::int64_t row);

 private:
  std::mutex mutex_;  // guards entries_ and nextId_
  std::condition_variable left_;
  std::list<Entry> entries_;
  std::uint64_t nextId_ = 0;
};

}  // namespace fennex
