// The capture files of a run: containment, locations, the save and the query.
#include "exports/results_capture.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "common/display_text.hpp"
#include "common/os_error.hpp"
#include "exports/capture_image.hpp"
#include "exports/capture_pdf.hpp"
#include "paths/atomic_write.hpp"

namespace qorm {

namespace {

// Paths are compared element by element, not character by character, so /w/qorm2 is not inside
// /w/qorm. A path equal to the prefix counts as inside.
bool starts_with_components(const std::filesystem::path& path,
                            const std::filesystem::path& prefix) {
  auto p = path.begin();
  for (auto q = prefix.begin(); q != prefix.end(); ++q, ++p) {
    if (p == path.end() || *p != *q) return false;
  }
  return true;
}

// The results folder must be a real folder: through a link the files would land elsewhere.
Status check_results_folder(const std::filesystem::path& directory, bool may_be_missing) {
  struct stat info {};
  // lstat does not follow links, so a link in the folder's place is seen as the link itself.
  if (::lstat(directory.c_str(), &info) != 0) {
    // A missing folder is allowed only when the caller asks for it, which the save does only
    // before it creates the folder.
    if (may_be_missing && errno == ENOENT) return {};
    return fail("Could not open " + display_path(directory) + ": " + last_os_error());
  }
  if (S_ISLNK(info.st_mode) || !S_ISDIR(info.st_mode)) {
    return fail(display_path(directory) +
                " is a link or not a folder. Qorm saves results only into a real folder.");
  }
  return {};
}

bool is_plain_file(const std::filesystem::path& file) {
  std::error_code error;
  // is_regular_file follows links, and any error gives false.
  return std::filesystem::is_regular_file(file, error);
}

}  // namespace

Json saved_results_json(const SavedResults& saved) {
  Json json = Json::object();
  json["directory"] = display_path(saved.directory);
  json["png"] = display_path(saved.png);
  json["pdf"] = display_path(saved.pdf);
  return json;
}

Result<std::filesystem::path> check_run_in_workspace(const std::filesystem::path& folder,
                                                     const std::filesystem::path& root) {
  std::error_code error;
  // canonical resolves links and "..", and fails when the folder does not exist.
  const auto run = std::filesystem::canonical(folder, error);
  if (error) {
    return fail("Could not find the run folder " + display_path(folder) + ": " +
                os_error_text(error.value()));
  }
  // An error from is_directory also gives false and so reports "not a folder".
  if (!std::filesystem::is_directory(run, error)) {
    return fail(display_path(run) + " is not a folder");
  }
  const auto canonical_root = std::filesystem::canonical(root, error);
  if (error) return fail("Could not verify the Qorm data folder: " + os_error_text(error.value()));
  // Both sides are canonical, so a link inside the workspace that points elsewhere is judged by
  // its target.
  if (!starts_with_components(run, canonical_root)) {
    return fail("Only runs inside the selected Qorm workspace can be saved.");
  }
  return run;
}

SavedResults result_capture_paths(const std::filesystem::path& run_folder) {
  const std::filesystem::path directory = run_folder / "results";
  const std::string name = run_folder.filename().native();
  // The name is used only when display_text leaves it unchanged and it is not empty, "." or "..".
  // For example, /w/run-1 gives results/run-1.png.
  const bool usable = !name.empty() && name != "." && name != ".." && display_text(name) == name;
  const std::string stem = usable ? name : "results";
  return saved_results_record(directory, directory / (stem + ".png"), directory / (stem + ".pdf"));
}

SavedResults saved_results_record(std::filesystem::path directory, std::filesystem::path png,
                                  std::filesystem::path pdf) {
  return SavedResults{std::move(directory), std::move(png), std::move(pdf)};
}

Result<SavedResults> save_results_capture(const std::filesystem::path& run_folder,
                                          std::string_view png_base64, double scale) {
  auto image = decode_capture_image(png_base64);
  if (!image) return image.take_error();
  auto pdf = build_capture_pdf(*image, scale);
  if (!pdf) return pdf.take_error();

  const SavedResults saved = result_capture_paths(run_folder);
  // The first check allows the folder to be missing but refuses an existing link or file. The
  // second check, after creation, requires a real folder.
  if (Status checked = check_results_folder(saved.directory, true); !checked)
    return checked.take_error();
  std::error_code error;
  std::filesystem::create_directories(saved.directory, error);
  if (error) {
    return fail("Could not create " + display_path(saved.directory) + ": " +
                os_error_text(error.value()));
  }
  if (Status checked = check_results_folder(saved.directory, false); !checked)
    return checked.take_error();
  // The PNG is written before the PDF. If the PDF write fails, the new PNG stays, and
  // find_saved_results then reports no capture because it needs both files.
  if (Status written = write_file_atomically(saved.png, image->png); !written) {
    return written.take_error();
  }
  if (Status written = write_file_atomically(saved.pdf, *pdf); !written) {
    return written.take_error();
  }
  return saved;
}

Result<std::optional<SavedResults>> find_saved_results(const std::filesystem::path& run_folder) {
  const SavedResults saved = result_capture_paths(run_folder);
  // A file where the folder belongs holds no capture; a link is refused as the save refuses it.
  struct stat info {};
  // A non-folder file at the results path means no capture rather than an error, unlike the save,
  // which refuses it.
  if (::lstat(saved.directory.c_str(), &info) == 0 && !S_ISLNK(info.st_mode) &&
      !S_ISDIR(info.st_mode)) {
    return std::optional<SavedResults>();
  }
  // A link fails here. A missing folder passes, and then both file checks return false.
  if (Status checked = check_results_folder(saved.directory, true); !checked)
    return checked.take_error();
  if (is_plain_file(saved.png) && is_plain_file(saved.pdf)) return std::optional(saved);
  return std::optional<SavedResults>();
}

}  // namespace qorm
