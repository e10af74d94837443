// v7sim: runs a program with virtual V7 boards attached on an emulated USB bus.
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "Rack.h"
#include "Replay.h"
#include "SimOptions.h"
#include "vboard/UsbBus.h"

// Turns a command line into plugged boards, a child process and an exit status. Boards come from
// the rack, or from a recording as replay peers, and sit on one bus whose directory the child gets
// through its environment. After the spawn, main is a signal loop: SIGUSR1 and SIGUSR2 change the
// rack, SIGCHLD may end the loop, and the other signals are passed to the child. Signals must be
// blocked before the bus exists, and boards plugged before the child starts. The child's status is
// returned unless it is 0 and a replay or the saving of flash failed.
extern char** environ;

namespace {

// The child's environment: ours, with the preload first and the bus's directory.
std::vector<std::string> ChildEnvironment(const std::string& root) {
  std::vector<std::string> env;
  std::string preload = V7_UMOCKDEV_PRELOAD;
  std::string asan = "verify_asan_link_order=0";
  for (char** e = environ; *e; ++e) {
    const std::string entry = *e;
    if (entry.rfind("LD_PRELOAD=", 0) == 0) {
      if (entry.size() > 11) {
        // 11 is the length of "LD_PRELOAD=". An inherited /a.so ends up behind our library, as
        // "ours:/a.so"; an empty value is skipped so that no stray colon is added.
        preload += ":" + entry.substr(11);
      }
    } else if (entry.rfind("ASAN_OPTIONS=", 0) == 0) {
      if (entry.size() > 13) {
        // Our setting goes last because ASan lets a later option override an earlier one. It stops
        // ASan from aborting when a preloaded library comes before its runtime.
        asan = entry.substr(13) + ":" + asan;
      }
    } else if (entry.rfind("UMOCKDEV_DIR=", 0) != 0) {
      env.push_back(entry);
    }
  }
  env.push_back("LD_PRELOAD=" + preload);
  env.push_back("ASAN_OPTIONS=" + asan);
  env.push_back("UMOCKDEV_DIR=" + root);
  return env;
}

// The pointers lead into the strings' own buffers, so the vector passed in must outlive the result
// and stay unchanged. The null at the end is what exec-style arrays need.
std::vector<char*> Pointers(std::vector<std::string>& strings) {
  std::vector<char*> out;
  for (std::string& s : strings) {
    out.push_back(s.data());
  }
  out.push_back(nullptr);
  return out;
}

// Plug and unplug requests while the child runs.
void Replug(v7sim::Rack& rack, bool replaying, int sig) {
  std::string error;
  if (replaying) {
    std::fprintf(stderr, "v7sim: boards are not plugged or unplugged while replaying\n");
    return;
  }
  if (sig == SIGUSR1) {
    std::string warning;
    // The board number doubles as the success flag: 0 means nothing was plugged.
    if (const int number = rack.PlugOne(&error, &warning)) {
      std::fprintf(stderr, "v7sim: board %d plugged\n", number);
      if (!warning.empty()) {
        std::fprintf(stderr, "v7sim: warning: %s\n", warning.c_str());
      }
    } else {
      std::fprintf(stderr, "v7sim: no board plugged: %s\n", error.c_str());
    }
    return;
  }
  if (const int number = rack.UnplugOne(&error)) {
    std::fprintf(stderr, "v7sim: board %d unplugged\n", number);
    // An unplug can succeed and still leave a message, so this is checked although the number is
    // valid.
    if (!error.empty()) {
      std::fprintf(stderr, "v7sim: %s\n", error.c_str());
    }
  } else {
    std::fprintf(stderr, "v7sim: no board left to unplug\n");
  }
}

}  // namespace

int main(int argc, char** argv) {
  const v7sim::ParseResult parsed = v7sim::Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (const std::optional<int> status = v7sim::Answer(parsed)) {
    return *status;
  }
  const v7sim::Options& options = *parsed.options;

  // Signals are taken one by one below; blocked before the bus starts its thread, so
  // that thread never receives them.
  sigset_t signals;
  sigemptyset(&signals);
  for (int sig : {SIGCHLD, SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGUSR2}) {
    sigaddset(&signals, sig);
  }
  pthread_sigmask(SIG_BLOCK, &signals, nullptr);

  vboard::UsbBus bus;
  v7sim::Rack rack(bus, options);
  std::string error;
  std::vector<std::shared_ptr<v7sim::ReplayReport>> replays;
  std::vector<size_t> recorded;
  if (options.replay) {
    std::vector<v7sim::RecordedBoard> boards;
    if (!v7sim::ReadRecording(*options.replay, &boards, &error)) {
      std::fprintf(stderr, "v7sim: %s\n", error.c_str());
      return v7sim::kExitSetup;
    }
    for (v7sim::RecordedBoard& b : boards) {
      replays.push_back(std::make_shared<v7sim::ReplayReport>());
      recorded.push_back(b.exchanges.size());
      vboard::UsbShape shape;
      shape.link = options.link;
      // Copied before the call below, because the order in which arguments are evaluated is not
      // fixed and the move could empty b first. The exchange count is taken early for the same
      // reason.
      const vboard::BoardConfig identity = b.identity;
      bus.Plug(v7sim::MakeReplayPeer(std::move(b), replays.back()), identity, shape);
    }
  } else if (!rack.PlugAll(&error)) {
    std::fprintf(stderr, "v7sim: %s\n", error.c_str());
    return v7sim::kExitSetup;
  }

  std::vector<std::string> env = ChildEnvironment(bus.RootDir());
  std::vector<std::string> command = options.command;
  std::vector<char*> envp = Pointers(env);
  std::vector<char*> childArgv = Pointers(command);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none;
  sigemptyset(&none);
  // A blocked mask survives exec, so without this empty one the child would start deaf to SIGINT
  // and SIGTERM. The default actions also undo signals that v7sim inherited as ignored.
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &signals);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
  pid_t child = 0;
  const int spawned =
      posix_spawnp(&child, childArgv[0], nullptr, &attr, childArgv.data(), envp.data());
  posix_spawnattr_destroy(&attr);
  if (spawned != 0) {
    // posix_spawnp returns the error number itself, so errno is not consulted.
    std::fprintf(stderr, "v7sim: cannot run '%s': %s\n", childArgv[0], std::strerror(spawned));
    return v7sim::kExitCannotRun;
  }

  // The bus answers the child's requests on its own thread while this one waits.
  int status = 0;
  for (;;) {
    siginfo_t info;
    const int sig = sigwaitinfo(&signals, &info);
    if (sig < 0) {
      continue;  // EINTR
    }
    if (sig == SIGCHLD) {
      // SIGCHLD also arrives when the child stops or continues. WNOHANG then gives 0 and the loop
      // goes on instead of blocking here.
      const pid_t r = waitpid(child, &status, WNOHANG);
      if (r == child) {
        break;
      }
    } else if (sig == SIGUSR1 || sig == SIGUSR2) {
      Replug(rack, options.replay.has_value(), sig);
    } else {
      kill(child, sig);
    }
  }

  // A child killed by signal 9 gives 137, as shells report it.
  int result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  // A replay passes when every board saw exactly the recorded requests.
  for (size_t i = 0; i < replays.size(); ++i) {
    bool differs = !replays[i]->Difference().empty();
    // A program that quits early makes no differing request, so the number of played exchanges is
    // compared as well.
    if (!differs && replays[i]->PlayedCount() < recorded[i]) {
      std::fprintf(stderr,
                   "v7sim: replay: board %zu: the program made %zu of the %zu recorded exchanges\n",
                   i + 1, replays[i]->PlayedCount(), recorded[i]);
      differs = true;
    }
    if (differs && result == 0) {
      result = v7sim::kExitSetup;
    }
  }
  if (!rack.SaveAll(&error)) {
    std::fprintf(stderr, "v7sim: %s\n", error.c_str());
    if (result == 0) {
      result = v7sim::kExitSetup;
    }
  }
  return result;
}
