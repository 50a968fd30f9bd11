#include "folio/FolioFixtures.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <filesystem>
#include <stdexcept>
#include <thread>

#include "folio/Document.h"
#include "folio/DocumentImpl.h"

namespace folio_test {
namespace {

std::string Escape(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

void Quiet(void*, const char*) {}

struct Writer {
  fz_context* ctx;
  pdf_document* doc;
  std::vector<pdf_obj*> pages;  // page objects, in order
  std::vector<pdf_obj*> kept;   // references to outline items

  pdf_obj* Dest(const OutlineItem& item) {
    pdf_obj* array = pdf_new_array(ctx, doc, 2);
    if (item.target == OutlineItem::Target::far_index) pdf_array_push_int(ctx, array, 99);
    else pdf_array_push(ctx, array, pages.at(std::size_t(item.page)));
    pdf_array_push(ctx, array, PDF_NAME(Fit));
    return array;
  }

  // Writes one level; returns first and last item objects.
  std::pair<pdf_obj*, pdf_obj*> Level(const std::vector<OutlineItem>& items, pdf_obj* parent, int* count) {
    std::vector<pdf_obj*> objs;
    for (std::size_t i = 0; i < items.size(); ++i) {
      pdf_obj* dict = pdf_new_dict(ctx, doc, 4);
      pdf_obj* ref = pdf_add_object(ctx, doc, dict);
      pdf_drop_obj(ctx, dict);
      objs.push_back(ref);
    }
    for (std::size_t i = 0; i < items.size(); ++i) {
      const OutlineItem& item = items[i];
      pdf_obj* obj = objs[i];
      ++*count;
      pdf_dict_put_text_string(ctx, obj, PDF_NAME(Title), item.title.c_str());
      pdf_dict_put(ctx, obj, PDF_NAME(Parent), parent);
      switch (item.target) {
        case OutlineItem::Target::none: break;
        case OutlineItem::Target::dest:
        case OutlineItem::Target::far_index: pdf_dict_put_drop(ctx, obj, PDF_NAME(Dest), Dest(item)); break;
        case OutlineItem::Target::go_to: {
          pdf_obj* action = pdf_dict_put_dict(ctx, obj, PDF_NAME(A), 2);
          pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(GoTo));
          pdf_dict_put_drop(ctx, action, PDF_NAME(D), Dest(item));
          break;
        }
        case OutlineItem::Target::named: {
          pdf_obj* action = pdf_dict_put_dict(ctx, obj, PDF_NAME(A), 2);
          pdf_dict_put(ctx, action, PDF_NAME(S), PDF_NAME(Named));
          pdf_dict_put(ctx, action, PDF_NAME(N), PDF_NAME(NextPage));
          break;
        }
      }
      if (i + 1 < items.size()) pdf_dict_put(ctx, obj, PDF_NAME(Next), objs[i + 1]);
      if (item.next_back_to >= 0) pdf_dict_put(ctx, obj, PDF_NAME(Next), objs[std::size_t(item.next_back_to)]);
      if (i > 0) pdf_dict_put(ctx, obj, PDF_NAME(Prev), objs[i - 1]);
      if (!item.children.empty()) {
        auto [first, last] = Level(item.children, obj, count);
        pdf_dict_put(ctx, obj, PDF_NAME(First), first);
        pdf_dict_put(ctx, obj, PDF_NAME(Last), last);
      }
    }
    std::pair<pdf_obj*, pdf_obj*> ends{objs.empty() ? nullptr : objs.front(), objs.empty() ? nullptr : objs.back()};
    kept.insert(kept.end(), objs.begin(), objs.end());  // dropped once the outline is written
    return ends;
  }
};

}  // namespace

void WritePdf(const std::string& path, const std::vector<FixturePage>& pages, const FixtureOptions& options) {
  // A context of its own: the writer never shares state with the library's reading.
  fz_context* ctx = fz_new_context(nullptr, nullptr, FZ_STORE_DEFAULT);
  if (!ctx) throw std::runtime_error("no engine context");
  fz_set_warning_callback(ctx, Quiet, nullptr);
  fz_set_error_callback(ctx, Quiet, nullptr);
  std::string failure;
  std::vector<std::string> contents;
  for (const FixturePage& page : pages) {
    std::string c;
    for (const TextRun& run : page.runs) {
      char head[128];
      std::snprintf(head, sizeof head, "BT /F1 %g Tf %g %g Td (", run.size, run.x, run.y);
      c += head + Escape(run.text) + ") Tj ET\n";
    }
    contents.push_back(c + page.raw);
  }
  fz_try(ctx) {
    Writer w{ctx, pdf_create_document(ctx), {}, {}};
    fz_font* font = fz_new_base14_font(ctx, "Helvetica");
    pdf_obj* font_ref = pdf_add_simple_font(ctx, w.doc, font, PDF_SIMPLE_ENCODING_LATIN);
    fz_drop_font(ctx, font);
    for (std::size_t i = 0; i < pages.size(); ++i) {
      pdf_obj* resources = pdf_new_dict(ctx, w.doc, 1);
      pdf_obj* fonts = pdf_dict_put_dict(ctx, resources, PDF_NAME(Font), 1);
      pdf_dict_puts(ctx, fonts, "F1", font_ref);
      fz_buffer* buffer = fz_new_buffer_from_copied_data(
          ctx, reinterpret_cast<const unsigned char*>(contents[i].data()), contents[i].size());
      pdf_obj* page = pdf_add_page(ctx, w.doc, fz_make_rect(0, 0, float(pages[i].width), float(pages[i].height)), 0,
                                   resources, buffer);
      pdf_insert_page(ctx, w.doc, -1, page);
      w.pages.push_back(page);
      pdf_drop_obj(ctx, resources);
      fz_drop_buffer(ctx, buffer);
    }
    pdf_drop_obj(ctx, font_ref);
    if (!options.outline.empty()) {
      pdf_obj* root = pdf_dict_get(ctx, pdf_trailer(ctx, w.doc), PDF_NAME(Root));
      pdf_obj* outlines = pdf_new_dict(ctx, w.doc, 4);
      pdf_obj* outlines_ref = pdf_add_object(ctx, w.doc, outlines);
      pdf_drop_obj(ctx, outlines);
      pdf_dict_put(ctx, outlines_ref, PDF_NAME(Type), PDF_NAME(Outlines));
      int count = 0;
      auto [first, last] = w.Level(options.outline, outlines_ref, &count);
      pdf_dict_put(ctx, outlines_ref, PDF_NAME(First), first);
      pdf_dict_put(ctx, outlines_ref, PDF_NAME(Last), last);
      pdf_dict_put_int(ctx, outlines_ref, PDF_NAME(Count), count);
      pdf_dict_put(ctx, root, PDF_NAME(Outlines), outlines_ref);
      pdf_drop_obj(ctx, outlines_ref);
    }
    pdf_write_options opts = pdf_default_write_options;
    if (!options.password.empty()) {
      opts.do_encrypt = PDF_ENCRYPT_AES_256;
      opts.permissions = -1;
      std::snprintf(opts.upwd_utf8, sizeof opts.upwd_utf8, "%s", options.password.c_str());
      std::snprintf(opts.opwd_utf8, sizeof opts.opwd_utf8, "%s-owner", options.password.c_str());
    }
    pdf_save_document(ctx, w.doc, path.c_str(), &opts);
    for (pdf_obj* page : w.pages) pdf_drop_obj(ctx, page);
    for (pdf_obj* item : w.kept) pdf_drop_obj(ctx, item);
    pdf_drop_document(ctx, w.doc);
  }
  fz_catch(ctx) failure = fz_caught_message(ctx);
  fz_drop_context(ctx);
  if (!failure.empty()) throw std::runtime_error("fixture: " + failure);
}

FixturePage PageOfCharacters(std::size_t count) {
  // 2-point letters on a large page: about 3000 a line, 1400 lines.
  FixturePage page;
  page.width = page.height = 3000;
  const std::size_t per_line = 2000;
  std::size_t line = 0;
  for (std::size_t done = 0; done < count; done += per_line, ++line) {
    std::string text;
    for (std::size_t i = done; i < std::min(count, done + per_line); ++i) text.push_back(char('a' + i % 26));
    page.runs.push_back({10, 2990 - 2.0 * double(line), 1.5, text});
  }
  return page;
}

FixturePage HeavyPage(int fills) {
  FixturePage page;
  for (int i = 0; i < fills; ++i)
    page.raw += (i % 2 ? "0.2 0.4 0.9 rg" : "0.9 0.4 0.2 rg") + std::string(" 0 0 612 792 re f\n");
  return page;
}

std::vector<FixturePage> PagesWithWords(int count, const std::vector<std::pair<int, std::string>>& words) {
  std::vector<FixturePage> pages;
  pages.resize(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) pages[std::size_t(i)].runs.push_back({72, 740, 12, "Page " + std::to_string(i + 1)});
  for (const auto& [page, text] : words) {
    auto& runs = pages.at(std::size_t(page - 1)).runs;
    runs.push_back({72, 700 - 20.0 * double(runs.size()), 12, text});
  }
  return pages;
}

TempFolder::TempFolder() {
  std::string base = std::filesystem::temp_directory_path().string() + "/folio-XXXXXX";
  std::vector<char> buf(base.begin(), base.end());
  buf.push_back('\0');
  if (!mkdtemp(buf.data())) throw std::runtime_error("mkdtemp");
  root_ = buf.data();
}

TempFolder::~TempFolder() {
  std::error_code ec;
  std::filesystem::remove_all(root_, ec);
}

std::string PdfOfObjects(const std::vector<std::string>& objects) {
  std::string pdf = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objects.size(); ++i) {
    offsets.push_back(pdf.size());
    pdf += std::to_string(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
  }
  std::size_t xref = pdf.size();
  pdf += "xref\n0 " + std::to_string(objects.size() + 1) + "\n0000000000 65535 f \n";
  for (std::size_t offset : offsets) {
    char entry[32];
    std::snprintf(entry, sizeof entry, "%010zu 00000 n \n", offset);
    pdf += entry;
  }
  pdf += "trailer\n<< /Size " + std::to_string(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n" +
         std::to_string(xref) + "\n%%EOF\n";
  return pdf;
}

long ProcessKiB(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind(field, 0) == 0) return std::stol(line.substr(std::strlen(field)));
  return -1;
}

bool WaitFor(const std::function<bool()>& done, double seconds) {
  auto end = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

nlohmann::json State(pdf::Document& doc) { return doc.Snapshot(); }

bool WaitLoaded(pdf::Document& doc) {
  return WaitFor([&] {
    auto s = doc.Snapshot();
    return !s["loading"].get<bool>();
  }) && doc.Snapshot()["loaded"].get<bool>();
}

bool WaitIdle(pdf::Document& doc) {
  return WaitFor([&] {
    auto s = doc.Snapshot();
    return !s["loading"].get<bool>() && !s["rendering"].get<bool>() && !s["searching"].get<bool>() &&
           s["pending_rasters"].get<int>() == 0;
  });
}

bool OpenAndSettle(pdf::Document& doc, const std::string& path) {
  return doc.Open(path, "") == "" && WaitLoaded(doc) && WaitIdle(doc);
}

std::uint64_t EnginePageLoads() {
  std::lock_guard<std::mutex> lock(pdf::PdfEngine::Get().Lock());
  return pdf::PdfEngine::Get().PageLoads();
}

std::shared_ptr<const pdf::Page> InjectPage(pdf::Document& doc, int page, int width, std::size_t pixel_bytes,
                                            std::vector<pdf::Glyph> glyphs) {
  auto made = std::make_shared<pdf::Page>();
  made->page = page;
  made->width = width;
  made->pixels.assign(pixel_bytes, 255);
  made->glyphs = std::move(glyphs);
  std::lock_guard<std::mutex> lock(doc.impl().mutex);
  made->serial = ++doc.impl().raster_count;
  doc.impl().cache.push_back({width, made});
  return made;
}

std::vector<int> CachedPages(pdf::Document& doc) {
  std::lock_guard<std::mutex> lock(doc.impl().mutex);
  std::vector<int> pages;
  for (const pdf::CachedPage& entry : doc.impl().cache) pages.push_back(entry.page->page);
  return pages;
}

bool QueueTaken(pdf::Document& doc) {
  return WaitFor([&] {
    std::lock_guard<std::mutex> lock(doc.impl().mutex);
    return doc.impl().jobs.empty();
  });
}

}  // namespace folio_test
