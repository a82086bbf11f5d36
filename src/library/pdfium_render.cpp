// Run-time binding of PDFium, from the first place that loads: the path in
// TOLVAN_PDFIUM_PATH (a library file, or a folder holding libpdfium.so),
// which start-up points at the bundled copy; the working folder; the
// loader's own search (LD_LIBRARY_PATH, the system's library folders). A
// copy in the working folder is loaded only when no other user could have
// put it there: a planted library would run inside the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cassert>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "core/fd.hpp"
#include "core/text.hpp"
#include "library/pdf_cover.hpp"

namespace library::pdf {

namespace {

// The handful of PDFium entry points a cover needs, declared from their
// documented C signatures. Handles are opaque pointers.
using Handle = void*;
struct FileAccess {
  unsigned long length;
  int (*get_block)(void* param, unsigned long position, unsigned char* buf, unsigned long size);
  void* param;
};

struct Api {
  void (*InitLibrary)();
  void (*DestroyLibrary)();
  Handle (*LoadCustomDocument)(FileAccess*, const char*);
  unsigned long (*GetLastError)();
  Handle (*InitFormFillEnvironment)(Handle, void*);
  void (*ExitFormFillEnvironment)(Handle);
  int (*GetFormType)(Handle);
  int (*GetPageCount)(Handle);
  Handle (*LoadPage)(Handle, int);
  float (*GetPageWidthF)(Handle);
  float (*GetPageHeightF)(Handle);
  Handle (*BitmapCreateEx)(int, int, int, void*, int);
  void (*BitmapFillRect)(Handle, int, int, int, int, unsigned long);
  void (*RenderPageBitmap)(Handle, Handle, int, int, int, int, int, int);
  void (*FFLDraw)(Handle, Handle, Handle, int, int, int, int, int, int);
  void* (*BitmapGetBuffer)(Handle);
  int (*BitmapGetFormat)(Handle);
  int (*BitmapGetWidth)(Handle);
  int (*BitmapGetHeight)(Handle);
  int (*BitmapGetStride)(Handle);
  void (*BitmapDestroy)(Handle);
  void (*ClosePage)(Handle);
  void (*CloseDocument)(Handle);
};

template <class F>
bool bind(void* lib, const char* name, F& fn) {
  fn = reinterpret_cast<F>(dlsym(lib, name));
  return fn != nullptr;
}

// A loaded and initialised PDFium; shut down and unloaded on destruction.
class Library {
 public:
  Library(void* handle, const Api& api) : handle_(handle), api_(api) { api_.InitLibrary(); }
  ~Library() {
    api_.DestroyLibrary();
    dlclose(handle_);
  }
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  const Api& api() const { return api_; }

 private:
  void* handle_;
  Api api_;
};

// One place to load PDFium from: `file` is an absolute path, or for the
// system candidate the bare library name that the loader searches for.
std::unique_ptr<Library> bind_pdfium_at(std::vector<std::string>& attempts, const std::string& label,
                                        const std::string& file) {
  dlerror();
  void* lib = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (lib == nullptr) {
    const char* e = dlerror();
    attempts.push_back(label + ": " + (e != nullptr ? e : "cannot load"));
    return nullptr;
  }
  Api a{};
  bool ok = bind(lib, "FPDF_InitLibrary", a.InitLibrary) && bind(lib, "FPDF_DestroyLibrary", a.DestroyLibrary) &&
            bind(lib, "FPDF_LoadCustomDocument", a.LoadCustomDocument) &&
            bind(lib, "FPDF_GetLastError", a.GetLastError) &&
            bind(lib, "FPDFDOC_InitFormFillEnvironment", a.InitFormFillEnvironment) &&
            bind(lib, "FPDFDOC_ExitFormFillEnvironment", a.ExitFormFillEnvironment) &&
            bind(lib, "FPDF_GetFormType", a.GetFormType) && bind(lib, "FPDF_GetPageCount", a.GetPageCount) &&
            bind(lib, "FPDF_LoadPage", a.LoadPage) && bind(lib, "FPDF_GetPageWidthF", a.GetPageWidthF) &&
            bind(lib, "FPDF_GetPageHeightF", a.GetPageHeightF) &&
            bind(lib, "FPDFBitmap_CreateEx", a.BitmapCreateEx) && bind(lib, "FPDFBitmap_FillRect", a.BitmapFillRect) &&
            bind(lib, "FPDF_RenderPageBitmap", a.RenderPageBitmap) && bind(lib, "FPDF_FFLDraw", a.FFLDraw) &&
            bind(lib, "FPDFBitmap_GetBuffer", a.BitmapGetBuffer) &&
            bind(lib, "FPDFBitmap_GetFormat", a.BitmapGetFormat) &&
            bind(lib, "FPDFBitmap_GetWidth", a.BitmapGetWidth) &&
            bind(lib, "FPDFBitmap_GetHeight", a.BitmapGetHeight) &&
            bind(lib, "FPDFBitmap_GetStride", a.BitmapGetStride) &&
            bind(lib, "FPDFBitmap_Destroy", a.BitmapDestroy) && bind(lib, "FPDF_ClosePage", a.ClosePage) &&
            bind(lib, "FPDF_CloseDocument", a.CloseDocument);
  if (!ok) {
    const char* e = dlerror();
    attempts.push_back(label + ": " + (e != nullptr ? e : "missing PDFium function"));
    dlclose(lib);
    return nullptr;
  }
  return std::make_unique<Library>(lib, a);
}

int read_block(void* param, unsigned long position, unsigned char* buf, unsigned long size) {
  const int fd = *static_cast<int*>(param);
  size_t done = 0;
  while (done < size) {
    ssize_t n = pread(fd, buf + done, size - done, static_cast<off_t>(position + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;
    done += static_cast<size_t>(n);
  }
  return 1;
}

core::Result<RgbaImage> render(const Api& api, const fs::path& pdf_path) {
  auto file = core::open_regular(pdf_path);
  if (!file) return core::fail(file.error());
  int fd = file->fd.get();
  FileAccess access{static_cast<unsigned long>(file->info.st_size), read_block, &fd};
  Handle doc = api.LoadCustomDocument(&access, "");
  if (doc == nullptr) return core::fail("cannot load the document (error " + std::to_string(api.GetLastError()) + ")");
  // The form-fill block is passed zeroed with only its version set: no
  // callbacks are offered to the library.
  alignas(8) unsigned char form_info[1024] = {};
  const int version = 1;
  std::memcpy(form_info, &version, sizeof version);
  Handle form = api.InitFormFillEnvironment(doc, form_info);
  if (form != nullptr && api.GetFormType(doc) == 0) {
    api.ExitFormFillEnvironment(form);
    form = nullptr;
  }
  Handle page = nullptr;
  Handle bitmap = nullptr;
  auto release = [&] {
    if (bitmap != nullptr) api.BitmapDestroy(bitmap);
    if (page != nullptr) api.ClosePage(page);
    if (form != nullptr) api.ExitFormFillEnvironment(form);
    api.CloseDocument(doc);
  };
  if (api.GetPageCount(doc) <= 0 || (page = api.LoadPage(doc, 0)) == nullptr) {
    release();
    return core::fail("the document has no first page");
  }
  const CoverSize size = cover_size(api.GetPageWidthF(page), api.GetPageHeightF(page));
  bitmap = size.width > 0 && size.height > 0 ? api.BitmapCreateEx(size.width, size.height, 4, nullptr, 0) : nullptr;
  if (bitmap == nullptr) {
    release();
    return core::fail("cannot create a bitmap");
  }
  api.BitmapFillRect(bitmap, 0, 0, size.width, size.height, 0xFFFFFFFFul);
  api.RenderPageBitmap(bitmap, page, 0, 0, size.width, size.height, size.rotation, 0x11);
  if (form != nullptr) api.FFLDraw(form, bitmap, page, 0, 0, size.width, size.height, size.rotation, 0x11);
  RgbaImage img;
  img.width = api.BitmapGetWidth(bitmap);
  img.height = api.BitmapGetHeight(bitmap);
  const int stride = api.BitmapGetStride(bitmap);
  const auto* src = static_cast<const uint8_t*>(api.BitmapGetBuffer(bitmap));
  img.pixels.resize(static_cast<size_t>(img.width) * static_cast<size_t>(img.height) * 4);
  for (int y = 0; y < img.height; ++y) {
    std::memcpy(img.pixels.data() + static_cast<size_t>(y) * static_cast<size_t>(img.width) * 4,
                src + static_cast<size_t>(y) * static_cast<size_t>(stride), static_cast<size_t>(img.width) * 4);
  }
  release();
  return img;
}

// The configured place: a folder holding the library, or the library file.
// A relative value is refused: the loader would search for it.
std::unique_ptr<Library> bind_configured(std::vector<std::string>& attempts, const fs::path& value) {
  std::error_code ec;
  const bool folder = fs::is_directory(value, ec);
  const std::string label = (folder ? "目录 " : "文件 ") + core::text::lossy_utf8(value.string());
  if (!value.is_absolute()) {
    attempts.push_back(label + ": not an absolute path");
    return nullptr;
  }
  return bind_pdfium_at(attempts, label, folder ? (value / kPdfiumFileName).string() : value.string());
}

// Why a library file may not be loaded from the working folder, if it may
// not: it must be owned by this user (or the system) and writable by no one
// else. A missing file is left to the loader, which says so.
std::optional<std::string> untrusted(const fs::path& file) {
  struct stat st {};
  if (::stat(file.c_str(), &st) != 0) return std::nullopt;
  if (!S_ISREG(st.st_mode)) return "not a regular file";
  if (st.st_uid != ::geteuid() && st.st_uid != 0) return "owned by another user";
  if ((st.st_mode & (S_IWGRP | S_IWOTH)) != 0) return "writable by other users";
  return std::nullopt;
}

std::unique_ptr<Library> bind_working_folder(std::vector<std::string>& attempts) {
  const std::string label = "目录 ./";
  std::error_code ec;
  const fs::path here = fs::current_path(ec);
  if (ec) {
    attempts.push_back(label + ": " + ec.message());
    return nullptr;
  }
  const fs::path file = here / kPdfiumFileName;
  if (auto refused = untrusted(file)) {
    attempts.push_back(label + ": " + *refused);
    return nullptr;
  }
  return bind_pdfium_at(attempts, label, file.string());
}

}  // namespace

std::optional<core::Result<RgbaImage>> render_with_pdfium(const fs::path& pdf_path,
                                                          std::vector<std::string>& attempts) {
  assert(render_lock_held() && "PDFium runs under render_lock()");
  std::unique_ptr<Library> lib;
  const char* env = std::getenv("TOLVAN_PDFIUM_PATH");
  if (env != nullptr && *env != '\0') lib = bind_configured(attempts, fs::path(env));
  if (!lib) lib = bind_working_folder(attempts);
  if (!lib) lib = bind_pdfium_at(attempts, "系统默认搜索路径", kPdfiumFileName);
  if (!lib) return std::nullopt;
  return render(lib->api(), pdf_path);
}

}  // namespace library::pdf
