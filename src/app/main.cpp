// Process entry: trace the build, parse the options, run one Application.
#include <cstdio>
#include <filesystem>
#include <system_error>
#include <utility>

#include "app/Application.h"
#include "app/CommandLineOptions.h"
#include "app/ControlTokens.h"
#include "base/Trace.h"
#include "lua/PluginManager.h"
#include "platform/Process.h"
#include "platform/TerminationSignals.h"

int main(int argc, char** argv) {
  drelk::platform::IgnoreSigpipe();
  drelk::platform::ReturnLargeBlocksToSystem();
  // Before any thread exists: the tokens must never reach a child or /proc/<pid>/environ.
  drelk::ControlTokens tokens = drelk::TakeControlTokens();
  drelk::platform::InstallTerminationSignals();
  drelk::TraceCheckpoint("main entry");
  std::fprintf(stderr, "[http-diag] main compiled=%s %s source=%s\n", __DATE__, __TIME__,
               drelk::BuildSourcePath(__FILE__).c_str());
  std::fflush(stderr);

  std::error_code ec;
  std::filesystem::path cwd = std::filesystem::current_path(ec);
  if (ec) {
    std::fprintf(stderr, "cannot read the current folder: %s\n", ec.message().c_str());
    return 1;
  }
  drelk::CommandLineOptions options = drelk::ParseCommandLine(argc, argv, cwd);
  if (!options.error.empty()) {
    std::fprintf(stderr, "%s\n", options.error.c_str());
    return 2;
  }
  // Answered before anything is opened or written: no display, log or workspace is needed.
  if (options.help) {
    std::fputs(drelk::UsageText().c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::printf("drelk %s\n", drelk::kHostVersion);
    return 0;
  }
  for (const std::string& option : options.unknownOptions)
    std::fprintf(stderr, "drelk: unknown option %s ignored (see drelk --help)\n", option.c_str());
  drelk::Application app(options, std::move(tokens));
  return app.run();
}
