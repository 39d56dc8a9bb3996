// Frames of the windows with texts of any size: the capture window with a long answer in
// place, its Recent Sessions and the launcher with a large history, laid out frame after
// frame while the text is scrolled, as the shell lays them out (without a renderer, so that
// the figure is the layout's and does not depend on what draws it). Each frame after the
// first is compared with the 50 ms goal and with the same window holding a small text,
// measured in the same run.
//
//   frame_bench [--frames N] [--only TEXT|history]   prints one tab-separated row per figure
//   frame_bench --write-script NAME F the development server's analysis script for a text
//   frame_bench --write-history F     a history of 100 MB as an older build wrote it
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "bench_support.h"
#include "desktop/capture_layout.h"
#include "desktop/capture_window.h"
#include "headless_shell.h"
#include "launcher/launcher_layout.h"
#include "launcher/launcher_window.h"
#include "platform/files.h"
#include "support/long_texts.h"

namespace movarin::bench {
namespace {

using Clock = std::chrono::steady_clock;

// The inputs of the goals, as the end-to-end tests make them.
using testing::markdown_100k_lines;
using testing::one_line_50mb;
using testing::short_lines_50mb;

// The reference: an ordinary answer of a few dozen lines.
std::string small_answer() {
  std::string text = "## What the screen shows\n\n";
  for (int i = 0; i < 12; ++i) {
    text += "- The dialog in the middle reports that the disk is full, item " + std::to_string(i) +
            ".\n";
  }
  text += "\n```\ndf -h /\n```\n\nFree some space and try again.\n";
  return text;
}

struct Text {
  const char* name;
  std::string (*make)();
};
constexpr Text kTexts[] = {{"one_line_50mb", one_line_50mb},
                           {"short_lines_50mb", short_lines_50mb},
                           {"markdown_100k_lines", markdown_100k_lines},
                           {"small", small_answer}};

// A history as an older build wrote it, which kept a whole answer line as its preview.
void write_history(const std::filesystem::path& file, std::size_t line_bytes) {
  std::filesystem::create_directories(file.parent_path());
  std::ofstream out(file, std::ios::binary);
  std::string line;
  while (line.size() < line_bytes) line += "the whole answer on one line ";
  out << R"({"sessions": [{"analysisId": "big", "createdAtEpochMs": 0, "prompt": "Why so long?", )"
      << R"("answerPreview": ")" << line << R"(", "answerBody": ")" << line
      << R"(", "status": "Completed", "captureMode": "Full screen"})";
  out << "]}";
}

// The capture window's frame, in the order the window's own frame takes.
class CaptureFrame final : public gui::Frame {
 public:
  explicit CaptureFrame(CaptureWindow& window) : window_(window) {}
  void update(gui::Context& context) override {
    apply_capture_theme();
    if (!window_.screenshot.texture) {
      (void)show_screenshot(context, window_, "desktop-capture", window_.screenshot.image);
    }
    if (poll_worker_events(window_) | take_recent_sessions(window_)) context.content_changed();
    if (window_.history.window_open) show_recent_sessions_window(context, window_);
    bool submit = false;
    draw_control_panel(context, window_, submit);
    (void)draw_screenshot_panel(window_);
    context.request_repaint_after(std::chrono::milliseconds(100));
  }

 private:
  CaptureWindow& window_;
};

class LauncherFrame final : public gui::Frame {
 public:
  explicit LauncherFrame(LauncherWindow& window) : window_(window) {}
  void update(gui::Context& context) override {
    apply_launcher_visuals();
    if (poll_task_results(window_)) context.content_changed();
    draw_launcher_page(window_);
    context.request_repaint_after(std::chrono::milliseconds(100));
  }

 private:
  LauncherWindow& window_;
};

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

struct Frames {
  double first_ms = 0;
  std::vector<double> ms;  // each frame after the first
  int most_layouts = 0;
  float range = 0;   // the scrolled range, in points
  int vertices = 0;  // the most in one frame
};

// The first frame, then frames at rest (timed repaints), jumps across the text (each lays
// out a part never laid out before) and small steps as a wheel makes them.
Frames run_frames(HeadlessWindow& window, gui::Frame& frame, int count) {
  Frames result;
  auto start = Clock::now();
  window.unsettle();
  window.settle(frame);
  result.first_ms = ms_since(start);
  const auto timed = [&](const std::function<void()>& before) {
    before();
    start = Clock::now();
    result.most_layouts = std::max(result.most_layouts, window.settle(frame));
    result.ms.push_back(ms_since(start));
    result.vertices = std::max(result.vertices, window.vertices());
  };
  for (int i = 0; i < count / 4; ++i) timed([] {});
  for (int i = 0; i < count / 2; ++i) {
    timed([&] {
      const float range = window.scroll_to(static_cast<float>(std::fmod(0.618034 * (i + 1), 1.0)));
      result.range = std::max(result.range, range);
    });
  }
  for (int i = 0; i < count / 4; ++i) {
    timed([&] { window.scroll_to(0.5f + 0.0001f * static_cast<float>(i)); });
  }
  return result;
}

CaptureWindow capture_window_with(std::string answer) {
  RgbaImage desktop;
  desktop.width = 1920;
  desktop.height = 1080;
  desktop.pixels.assign(std::size_t{desktop.width} * desktop.height * 4, 0x40);
  CaptureWindow window = initial_capture_window({}, std::move(desktop), {}, {});
  window.conversation.messages.push_back({"What does this long answer say?", false});
  AnalysisEnvelope envelope;
  envelope.id = "an-1";
  envelope.status = "COMPLETED";
  envelope.result_markdown = std::move(answer);
  handle_analysis_update(window, std::move(envelope));
  return window;
}

struct Row {
  std::string figure, ours, reference, ratio, goal;
};
std::vector<Row> g_rows;

std::vector<double> over(const std::vector<double>& values, double by) {
  std::vector<double> ratios;
  for (double v : values) ratios.push_back(v / by);
  return ratios;
}

std::string spread(std::vector<double> values) {
  if (values.empty()) return "n/a";
  std::sort(values.begin(), values.end());
  return fmt::format("{:.3f} ({:.3f}-{:.3f})", values[values.size() / 2], values.front(),
                     values.back());
}

// Two rows per window: its frames against the goal and against the same window with a small
// text.
void report(const std::string& what, const Frames& ours, const Frames& reference) {
  constexpr double kGoalMs = 50.0;
  const double worst = *std::max_element(ours.ms.begin(), ours.ms.end());
  g_rows.push_back({what + ": frames after the first / 50 ms",
                    fmt::format("median {:.2f} ms, worst {:.2f} ms, first {:.0f} ms; {} frames "
                                "(<= {} layouts, <= {} vertices each), {:.0f} pt scrolled",
                                median(ours.ms), worst, ours.first_ms, ours.ms.size(),
                                ours.most_layouts, ours.vertices, ours.range),
                    "goal: 50 ms", spread(over(ours.ms, kGoalMs)), "<= 1.000 each frame"});
  g_rows.push_back(
      {what + ": frames vs a small text's", fmt::format("median {:.2f} ms", median(ours.ms)),
       fmt::format("small text: median {:.2f} ms, worst {:.2f} ms", median(reference.ms),
                   *std::max_element(reference.ms.begin(), reference.ms.end())),
       spread(over(ours.ms, median(reference.ms))), ""});
}

void print_rows() {
  for (const Row& row : g_rows) {
    std::printf("%s\t%s\t%s\t%s\t%s\n", row.figure.c_str(), row.ours.c_str(), row.reference.c_str(),
                row.ratio.c_str(), row.goal.c_str());
  }
}

Frames capture_frames(std::string answer, int count) {
  CaptureWindow state = capture_window_with(std::move(answer));
  HeadlessWindow window({1600.0f, 960.0f});
  CaptureFrame frame(state);
  return run_frames(window, frame, count);
}

Frames recent_sessions_frames(int count) {
  CaptureWindow state = capture_window_with(small_answer());
  auto sessions = load_history();
  if (!sessions) {
    std::fprintf(stderr, "frame_bench: %s\n", sessions.error().chain_text().c_str());
    std::exit(1);
  }
  state.history.sessions = std::move(*sessions);
  state.history.window_open = true;
  HeadlessWindow window({1600.0f, 960.0f});
  CaptureFrame frame(state);
  return run_frames(window, frame, count);
}

LauncherServices quiet_services() {
  return {.spawn = [](std::function<void(std::stop_token)>) { return Result<void>(); },
          .query_service_status = [] { return Result<std::string>("Not installed"); },
          .start_service = [] { return Result<void>(); },
          .stop_service = [] { return Result<void>(); },
          .open_folder = [](const std::filesystem::path&) { return Result<void>(); },
          .run_in_background = {}};
}

Frames launcher_frames(int count, double& open_ms) {
  const auto start = Clock::now();
  LauncherWindow state = initial_launcher_window(quiet_services(), nullptr);
  open_ms = ms_since(start);
  HeadlessWindow window({980.0f, 700.0f});
  LauncherFrame frame(state);
  return run_frames(window, frame, count);
}

// The history is read from PROGRAMDATA: a folder of the benchmark's own for each history.
void use_program_data(const std::filesystem::path& folder) {
  setenv("PROGRAMDATA", folder.c_str(), 1);
}

int run(int frames, std::string_view only) {
  const auto scratch = std::filesystem::temp_directory_path() /
                       fmt::format("movarin-frame-bench-{}", static_cast<long>(getpid()));
  std::filesystem::create_directories(scratch);
  const Frames small = capture_frames(small_answer(), frames);
  for (const Text& text : kTexts) {
    if (std::string_view(text.name) == "small") continue;
    if (!only.empty() && only != text.name) continue;
    report(fmt::format("capture window, {}", text.name), capture_frames(text.make(), frames),
           small);
  }

  if (!only.empty() && only != "history") {
    print_rows();
    return 0;
  }
  const auto history = [&](const char* name) {
    return scratch / name / "Movarin" / "agent" / "history.json";
  };
  write_history(history("small"), 200);
  write_history(history("big"), 50u << 20);
  use_program_data(scratch / "small");
  const Frames small_sessions = recent_sessions_frames(frames);
  double small_open = 0;
  const Frames small_launcher = launcher_frames(frames, small_open);
  use_program_data(scratch / "big");
  const auto size = std::filesystem::file_size(history("big"));
  const std::string label = fmt::format("{:.0f} MB history", static_cast<double>(size) / 1048576);
  report("capture window, Recent Sessions of a " + label, recent_sessions_frames(frames),
         small_sessions);
  double big_open = 0;
  const Frames big_launcher = launcher_frames(frames, big_open);
  report("launcher with a " + label, big_launcher, small_launcher);
  // The reference: the file's bytes read into memory, and nothing more.
  const auto start = Clock::now();
  const auto bytes = platform::read_file(history("big"));
  const double read_ms = ms_since(start);
  g_rows.push_back({"launcher with a " + label + ": state in place (history read)",
                    fmt::format("{:.0f} ms (small history: {:.1f} ms)", big_open, small_open),
                    fmt::format("the file read alone: {:.0f} ms", read_ms),
                    fmt::format("{:.2f}", big_open / std::max(read_ms, 0.001)),
                    bytes ? "read on a worker in the window" : "the file could not be read"});
  std::filesystem::remove_all(scratch);
  print_rows();
  return 0;
}

int write_script(std::string_view name, const std::string& file) {
  for (const Text& text : kTexts) {
    if (name != text.name) continue;
    const nlohmann::json script{
        {"steps",
         nlohmann::json::array({{{"status", "COMPLETED"}, {"resultMarkdown", text.make()}}})}};
    std::ofstream(file, std::ios::binary) << script.dump();
    return 0;
  }
  std::fprintf(stderr, "frame_bench: no text %.*s\n", static_cast<int>(name.size()), name.data());
  return 2;
}

}  // namespace
}  // namespace movarin::bench

int main(int argc, char** argv) {
  using namespace movarin::bench;
  const std::vector<std::string> args(argv + 1, argv + argc);
  if (args.size() == 3 && args[0] == "--write-script") return write_script(args[1], args[2]);
  if (args.size() == 2 && args[0] == "--write-history") {
    write_history(args[1], 50u << 20);
    return 0;
  }
  int frames = 40;
  std::string only;
  for (std::size_t i = 0; i + 1 < args.size(); i += 2) {
    if (args[i] == "--frames") frames = std::max(8, std::atoi(args[i + 1].c_str()));
    if (args[i] == "--only") only = args[i + 1];
  }
  return run(frames, only);
}
