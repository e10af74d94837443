// The hub's bulk transfers: each interface keeps its overlapped transfers in flight
// in the order they were submitted and completes them in that order, pipe by pipe,
// as a device would. The hub's own thread completes the transfers that nobody waits
// for and ends those whose pipe's transfer timeout runs out.
#include <algorithm>
#include <set>
#include <thread>

#include "StandInHub.h"

namespace standin {
namespace {

constexpr ULONG_PTR kStatusPending = 0x103;

ULONG_PTR StatusOf(DWORD error) {
  switch (error) {
    case ERROR_SUCCESS:
      return 0;
    case ERROR_OPERATION_ABORTED:
      return 0xC0000120;  // STATUS_CANCELLED
    case ERROR_SEM_TIMEOUT:
      return 0xC00000B5;  // STATUS_IO_TIMEOUT
    default:
      return 0xC0000001;  // STATUS_UNSUCCESSFUL
  }
}

void Finish(Interface& usb, std::deque<Operation>::iterator it, DWORD error, ULONG done) {
  OVERLAPPED* overlap = it->overlap;
  usb.inFlight.erase(it);
  overlap->Internal = StatusOf(error);
  overlap->InternalHigh = done;
  usb.results[overlap] = error;
  SetEvent(overlap->hEvent);
}

// Moves one transfer's bytes; the board and the faults set for it decide.
DWORD Carry(Board& board, const Operation& op, ULONG* done) {
  *done = 0;
  if (!board.board->IsPlugged()) {
    return ERROR_GEN_FAILURE;  // a board that has gone takes nothing
  }
  if (op.read) {
    size_t delivered = 0;
    if (!board.board->HostRead(op.buffer, op.length, &delivered)) {
      return ERROR_GEN_FAILURE;
    }
    *done = static_cast<ULONG>(delivered);
    return ERROR_SUCCESS;
  }
  ULONG length = op.length;
  const auto fault = board.outFaults.find(board.outTransfers++);
  if (fault != board.outFaults.end()) {
    switch (fault->second.kind) {
      case kStandInFailOut:
        return ERROR_GEN_FAILURE;
      case kStandInShortOut:
        length = std::min<ULONG>(length, fault->second.length);
        break;
      case kStandInUnplugAtOut:
        board.board->Unplug();
        board.shape.present = 0;
        return ERROR_GEN_FAILURE;
      default:
        break;
    }
  }
  if (!board.board->HostWrite(op.buffer, length)) {
    return ERROR_GEN_FAILURE;
  }
  *done = length;
  return ERROR_SUCCESS;
}

[[noreturn]] void Work() {
  HubLock lock(HubMutex());
  for (;;) {
    const Clock::time_point now = Clock::now();
    std::optional<Clock::time_point> next;
    auto soonest = [&](Clock::time_point t) {
      if (!next || t < *next) {
        next = t;
      }
    };
    const auto unwaitedAfter = std::chrono::milliseconds(hub().unwaitedMs);
    for (size_t i = 0; i < hub().interfaces.size(); ++i) {
      Interface& usb = *hub().interfaces[i];
      std::optional<uint64_t> unwaited;
      for (const Operation& op : usb.inFlight) {
        if (hub().unwaitedMs == 0) {
          break;
        }
        if (op.submitted + unwaitedAfter <= now) {
          unwaited = op.seq;
        } else {
          soonest(op.submitted + unwaitedAfter);
        }
      }
      if (unwaited) {
        Advance(usb, *unwaited);
      }
      std::vector<uint64_t> expired;
      for (const Operation& op : usb.inFlight) {
        if (op.deadline && *op.deadline <= now) {
          expired.push_back(op.seq);
        } else if (op.deadline) {
          soonest(*op.deadline);
        }
      }
      for (uint64_t seq : expired) {
        // A transfer that can complete does so; only one still waiting times out.
        Advance(usb, seq);
        for (auto it = usb.inFlight.begin(); it != usb.inFlight.end(); ++it) {
          if (it->seq == seq) {
            Finish(usb, it, ERROR_SEM_TIMEOUT, 0);
            break;
          }
        }
      }
    }
    if (next) {
      hub().wake.wait_until(lock, *next);
    } else {
      hub().wake.wait(lock);
    }
  }
}

void StartWorker() {
  Hub& h = hub();
  if (h.workerRunning) {
    h.wake.notify_all();
    return;
  }
  // The thread runs the hub's code until the process ends: the hub stays loaded even
  // when the program frees the stand-in DLL that brought it in.
  HMODULE self = nullptr;
  GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_PIN,
                     reinterpret_cast<LPCSTR>(&StartWorker), &self);
  std::thread(Work).detach();
  h.workerRunning = true;
}

}  // namespace

bool Submit(Interface& usb, const Operation& op) {
  op.overlap->Internal = kStatusPending;
  op.overlap->InternalHigh = 0;
  ResetEvent(op.overlap->hEvent);
  usb.results[op.overlap] = ERROR_IO_PENDING;
  usb.inFlight.push_back(op);
  usb.board->mostInFlight = std::max(usb.board->mostInFlight, InFlight(*usb.board));
  if (!hub().pending) {
    Advance(usb, op.seq);
    if (usb.results[op.overlap] != ERROR_IO_PENDING) {
      return true;
    }
  }
  StartWorker();
  return false;
}

void Advance(Interface& usb, uint64_t seq) {
  Board& board = *usb.board;
  std::set<UCHAR> waiting;  // IN pipes whose first transfer waits: the rest wait behind it
  for (auto it = usb.inFlight.begin(); it != usb.inFlight.end() && it->seq <= seq;) {
    if (waiting.count(it->pipe) != 0) {
      ++it;
      continue;
    }
    if (it->read && board.board->IsPlugged()) {
      // An answer may still come from a request that is in flight behind this read.
      const bool requestBehind =
          std::any_of(it + 1, usb.inFlight.end(), [](const Operation& op) { return !op.read; });
      if (board.silent || (!board.board->HasResponse() && requestBehind)) {
        waiting.insert(it->pipe);
        ++it;
        continue;
      }
    }
    ULONG done = 0;
    const DWORD error = Carry(board, *it, &done);
    const size_t at = static_cast<size_t>(it - usb.inFlight.begin());
    Finish(usb, it, error, done);
    it = usb.inFlight.begin() + static_cast<std::ptrdiff_t>(at);
  }
  if (!board.board->IsPlugged() && !usb.inFlight.empty()) {
    Unplugged(board);
  }
}

void EndPipe(Interface& usb, UCHAR pipe, DWORD error) {
  for (auto it = usb.inFlight.begin(); it != usb.inFlight.end();) {
    if (pipe == 0 || it->pipe == pipe) {
      const size_t at = static_cast<size_t>(it - usb.inFlight.begin());
      Finish(usb, it, error, 0);
      it = usb.inFlight.begin() + static_cast<std::ptrdiff_t>(at);
    } else {
      ++it;
    }
  }
}

void Unplugged(Board& board) {
  for (auto& usb : hub().interfaces) {
    if (usb->board == &board) {
      EndPipe(*usb, 0, ERROR_GEN_FAILURE);
    }
  }
}

uint32_t InFlight(const Board& board) {
  uint32_t count = 0;
  for (const auto& usb : hub().interfaces) {
    if (usb->board == &board) {
      count += static_cast<uint32_t>(usb->inFlight.size());
    }
  }
  return count;
}

}  // namespace standin
