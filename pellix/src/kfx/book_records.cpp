// The book-level records of a KFX book: metadata, navigation, the section
// index and the reading order, and the lookups of sections and content text.
#include <charconv>
#include <cmath>

#include "import/kfx_importer.hpp"
#include "kfx/ids.hpp"
#include "kfx/roles.hpp"
#include "kfx/transforms.hpp"
#include "util/text_decode.hpp"

namespace pellix::import::kfx {

namespace sym = pellix::kfx::sym;
using pellix::kfx::ion::IonValue;
using pellix::kfx::symbols::text_of;
namespace container = pellix::kfx::container;

namespace {

// Takes the first match in entity order and returns a pointer into b.entities, so it holds only
// while that list is not changed. Callers treat nullptr as a record the book does not have.
const EntityRecord* first_of_type(const KfxImporter& b, std::uint64_t type) {
  for (const auto& e : b.entities)
    if (e.entity_type == type) return &e;
  return nullptr;
}

// A missing field and one that is not a string both give an empty string, so a caller cannot tell
// them from a stored empty value.
std::string string_field(const IonValue& v, std::uint64_t id) {
  const auto* f = v.field(id);
  return f && f->is_string() ? f->bytes : std::string();
}

// A decimal number as the series position; none when unparsable or not finite.
std::optional<double> parse_number(std::string_view s) {
  // from_chars accepts a minus sign but no plus, so a plus is removed first: "+2.5" gives 2.5.
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  double v = 0;
  auto r = std::from_chars(s.data(), s.data() + s.size(), v);
  // The whole text must be used up, so "3a" gives none instead of 3. The finite check is needed
  // because from_chars also reads "inf" and "nan" as numbers.
  if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Applies one key and value pair to the book's metadata. Single fields are overwritten, so the
// last entry with a key wins, while authors and translators pile up in entry order. Keys not
// listed here are ignored.
void apply_metadata(KfxImporter& b, const std::string& key, const IonValue& entry) {
  Metadata& m = b.meta;
  const std::string value = string_field(entry, sym::value);
  if (key == "title") m.title = value;
  else if (key == "author") m.authors.push_back(value);
  else if (key == "book_id") m.identifier = value;
  else if (key == "language") m.language = value;
  else if (key == "publisher") m.publisher = value;
  else if (key == "issue_date") m.date = value;
  else if (key == "translator") m.contributors.push_back({value, std::nullopt, "trl"});
  else if (key == "description") m.description = value;
  else if (key == "modified_date") m.modified_date = value;
  else if (key == "title_pronunciation") m.title_sort = value;
  else if (key == "author_pronunciation") m.author_sort = value;
  else if (key == "series_name") {
    // The series name and position may come in either order and share one collection: the first to
    // arrive creates it and the other fills in its part. If the position comes first, the name is
    // empty until then.
    if (!m.collection) m.collection = Collection{std::nullopt, value, "series"};
    else m.collection->name = value;
  } else if (key == "series_position") {
    auto n = parse_number(value);
    if (!n) return;
    if (!m.collection) m.collection = Collection{*n, "", "series"};
    else m.collection->position = *n;
  } else if (key == "cover_image") {
    // Read again from the entry because the cover may be a list, for which string_field above gave
    // an empty string. Of a list only the first element counts, resolved through the book's
    // symbols; an empty list leaves the cover as it was.
    const auto* v = entry.field(sym::value);
    if (!v) return;
    if (v->is_list()) {
      if (v->children.empty()) return;
      if (auto t = text_of(v->children.front(), b.local_symbols)) m.cover_image = std::string(*t);
    } else if (v->is_string()) {
      m.cover_image = v->bytes;
    }
  }
}

// Builds an interim link that resolve_navigation_targets later replaces with a chapter path. Id
// 812 with offset 5 gives "#812:5"; an offset that is absent, zero or negative gives "#812".
// Without an integer id the link is empty.
std::string target_href(const IonValue* target) {
  if (!target || !target->is_struct()) return {};
  const auto* id = target->field(sym::id);
  if (!id || !id->is_int()) return {};
  const auto* off = target->field(sym::offset);
  if (off && off->is_int() && off->integer > 0)
    return "#" + std::to_string(id->integer) + ":" + std::to_string(off->integer);
  return "#" + std::to_string(id->integer);
}

// The label inside the representation wins over one directly on the entry. The fallback "Untitled"
// is also what toc_entries tests for, so the two spellings must stay the same.
std::string entry_title(const IonValue& e) {
  const auto* rep = e.field(sym::representation);
  if (rep && rep->is_struct()) {
    const auto* l = rep->field(sym::label);
    if (l && l->is_string()) return l->bytes;
  }
  const auto* l = e.field(sym::label);
  if (l && l->is_string()) return l->bytes;
  return "Untitled";
}

// The entries of a navigation container, walked with an explicit stack;
// levels past kMaxTocDepth join their ancestor at that level.
std::vector<TocEntry> toc_entries(const IonValue& container) {
  std::vector<TocEntry> out;
  const auto* top = container.field(sym::entries);
  if (!top || !top->is_list()) return out;
  struct Frame {
    const IonValue* list;
    std::size_t next;
    std::vector<TocEntry>* into;
    std::size_t depth;  // the level of the entries this frame reads, from 1
  };
  std::vector<Frame> stack{{top, 0, &out, 1}};
  while (!stack.empty()) {
    Frame& f = stack.back();
    if (f.next >= f.list->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index moves on before any test below, so an entry that is skipped is not read again.
    const IonValue& e = f.list->children[f.next++].unwrapped();
    if (!e.is_struct()) continue;
    std::string title = entry_title(e);
    // Skipping happens before the nested entries are looked at, so everything under such an entry
    // is left out with it.
    if (title == "Untitled" || title == "heading-nav-unit") continue;
    TocEntry entry(std::move(title), target_href(e.field(sym::target_position)));
    // Taken out of the frame here, because f refers into the stack and a push below may move the
    // frames.
    auto* into = f.into;
    const std::size_t depth = f.depth;
    into->push_back(std::move(entry));
    const auto* kids = e.field(sym::entries);
    if (kids && kids->is_list() && !kids->children.empty()) {
      // The child frame keeps a pointer to the children of the entry just added. It stays valid
      // because the list holding that entry does not grow until the child frame has been popped;
      // frames above it write only to that children list or to lists deeper down.
      if (depth <= kMaxTocDepth)
        stack.push_back({kids, 0, &into->back().children, depth + 1});
      else
        stack.push_back({kids, 0, into, depth});  // below the cap: beside this entry, under the ancestor at the cap
    }
  }
  return out;
}

// Keeps only entries whose landmark type maps to a known kind. The title may stay empty, and the
// link is still in the interim "#id" form that resolve_navigation_targets rewrites.
std::vector<Landmark> landmark_entries(const IonValue& container) {
  std::vector<Landmark> out;
  const auto* list = container.field(sym::entries);
  if (!list || !list->is_list()) return out;
  for (const auto& el : list->children) {
    const IonValue& e = el.unwrapped();
    if (!e.is_struct()) continue;
    const auto* type = e.field(sym::landmark_type);
    if (!type) continue;
    auto kind = pellix::kfx::storyline::landmark_kind(*type);
    if (!kind) continue;
    Landmark lm;
    lm.kind = *kind;
    const auto* rep = e.field(sym::representation);
    if (rep && rep->is_struct()) lm.title = string_field(*rep, sym::label);
    lm.href = target_href(e.field(sym::target_position));
    out.push_back(std::move(lm));
  }
  return out;
}

// The positions that an item's style events link to directly
// ("kindle:pos:fid:..."): their items need an id to be landed on.
void add_link_targets(const pellix::kfx::ion::IonSpan& events, const pellix::kfx::symbols::LocalSymbols& local,
                      std::vector<std::int64_t>& out) {
  // Events that do not decode, or are not a list, add nothing and raise no error. Targets are only
  // collected here, possibly more than once; whether a chapter holds them is checked in
  // resolve_navigation_targets.
  auto list = pellix::kfx::ion::decode(events);
  if (!list || !list->is_list()) return;
  for (const auto& e : list->children) {
    if (!e.is_struct()) continue;
    auto text = text_of(e.field(sym::link_to), local);
    if (!text || !text->starts_with("kindle:pos:")) continue;
    auto link = pellix::kfx::transforms::parse_link(*text, {});
    if (const auto* pos = std::get_if<pellix::kfx::transforms::Position>(&link)) out.push_back(pos->fid);
  }
}

// The position ids of a storyline's items, in document order, walked with
// an explicit stack over the checked bytes.
std::vector<std::int64_t> item_positions(const pellix::kfx::ion::IonSpan& storyline,
                                         const pellix::kfx::symbols::LocalSymbols& local,
                                         std::vector<std::int64_t>& link_targets) {
  namespace ion = pellix::kfx::ion;
  std::vector<std::int64_t> out;
  auto top = ion::span_field(storyline, sym::content_list);
  // The numbers are Ion's binary type codes: 11 is a list, 13 a struct and 8 a string, here and in
  // the functions below. A typed null carries the same code, hence the separate null test.
  if (!top || top->type != 11 || top->null) return out;
  std::vector<ion::IonReader> stack{ion::IonReader(top->body)};
  while (!stack.empty()) {
    auto& list = stack.back();
    if (list.position() >= list.size()) {
      stack.pop_back();
      continue;
    }
    auto next = list.read_span();
    // A read error gives up the rest of this list only; the lists further down the stack go on,
    // and the positions found so far are kept.
    if (!next) {
      stack.pop_back();
      continue;
    }
    const ion::IonSpan item = ion::span_unwrapped(*next);
    if (item.type != 13 || item.null) continue;
    if (auto id = ion::span_field(item, sym::id)) {
      auto v = ion::decode(*id);
      if (v && v->is_int()) out.push_back(v->integer);
    }
    if (auto events = ion::span_field(item, sym::style_events)) add_link_targets(*events, local, link_targets);
    // The nested list goes on top of the stack and is finished before the next sibling is read,
    // which gives document order: an item's own id first, then those inside it. The push may move
    // the readers, so the reference list must not be used after it.
    if (auto kids = ion::span_field(item, sym::content_list); kids && kids->type == 11 && !kids->null)
      stack.emplace_back(kids->body);
  }
  return out;
}

std::vector<std::string> section_list(const IonValue& order, const pellix::kfx::symbols::LocalSymbols& local) {
  std::vector<std::string> out;
  const auto* s = order.field(sym::sections);
  if (!s || !s->is_list()) return out;
  // Names that cannot be resolved are dropped and the later ones move up, so an index into the
  // result is not always an index into the stored list.
  for (const auto& el : s->children)
    if (auto t = text_of(el, local)) out.emplace_back(*t);
  return out;
}

// Percent-encodes what a path may not hold as it is, so that the section
// name comes back unchanged from the writer's decoding.
std::string encode_path(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  // The bytes are taken as unsigned so that the shift below gives an index from 0 to 15 for
  // non-ASCII bytes too. A space becomes "%20", and "#" becomes "%23", so a name cannot be
  // mistaken for the start of a fragment. Slashes stay as they are.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || c == '/') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// "#id" or "#id:offset" -> the position id.
std::optional<std::int64_t> href_position(std::string_view href) {
  if (!href.starts_with('#')) return std::nullopt;
  href.remove_prefix(1);
  // Without a colon, find returns npos and substr keeps the whole text, so "#812" and "#812:5"
  // both give 812. The offset plays no part in finding the chapter.
  href = href.substr(0, href.find(':'));
  std::int64_t v = 0;
  auto r = std::from_chars(href.data(), href.data() + href.size(), v);
  if (href.empty() || r.ec != std::errc() || r.ptr != href.data() + href.size()) return std::nullopt;
  return v;
}

}  // namespace

// The one spelling of a position's anchor: 812 gives "pos812". position_href puts it after the
// "#", so an id meant to be reached by such a link has to be made with this function too.
std::string position_anchor(std::int64_t position) { return "pos" + std::to_string(position); }

// Gives the path of the chapter that holds a position, or none when no chapter does. The fragment
// is added only for positions already in linked_positions: 812 in section "c1" gives "c1#pos812"
// when it is marked and plain "c1" when it is not. Callers that need the anchor must therefore
// mark the position first.
std::optional<std::string> position_href(const KfxImporter& b, std::int64_t position) {
  auto it = b.position_chapters.find(position);
  if (it == b.position_chapters.end()) {
    // A page template's id: its section's chapter, from the start.
    auto t = b.template_chapters.find(position);
    if (t == b.template_chapters.end() || t->second >= b.chapter_sections.size()) return std::nullopt;
    return encode_path(b.chapter_sections[t->second]);
  }
  if (it->second >= b.chapter_sections.size()) return std::nullopt;
  std::string href = encode_path(b.chapter_sections[it->second]);
  if (b.linked_positions.contains(position)) href += "#" + position_anchor(position);
  return href;
}

// A book without the record, or with one of another shape, is accepted and leaves the metadata
// untouched; only a record that cannot be read or decoded is returned as an error.
Status read_metadata(KfxImporter& b) {
  const auto* rec = first_of_type(b, sym::book_metadata);
  if (!rec) return {};
  auto value = container::read_entity_value(b.source, *rec);
  if (!value) return std::unexpected(std::move(value.error()));
  const auto* cats = value->field(sym::categorised_metadata);
  if (!cats || !cats->is_list()) return {};
  for (const auto& cat : cats->children) {
    if (!cat.is_struct()) continue;
    auto name = text_of(cat.field(sym::category), b.local_symbols);
    if (!name || *name != "kindle_title_metadata") continue;
    const auto* list = cat.field(sym::metadata);
    if (!list || !list->is_list()) continue;
    for (const auto& entry : list->children) {
      if (!entry.is_struct()) continue;
      apply_metadata(b, string_field(entry, sym::key), entry);
    }
  }
  return {};
}

Status read_navigation(KfxImporter& b) {
  const auto* rec = first_of_type(b, sym::book_navigation);
  if (!rec) return {};
  auto value = container::read_entity_value(b.source, *rec);
  if (!value) return std::unexpected(std::move(value.error()));
  if (!value->is_list()) return {};
  for (const auto& nav : value->children) {
    if (!nav.is_struct()) continue;
    const auto* containers = nav.field(sym::nav_containers);
    if (!containers || !containers->is_list()) continue;
    for (const auto& c : containers->children) {
      const IonValue& con = c.unwrapped();
      if (!con.is_struct()) continue;
      auto type = text_of(con.field(sym::nav_type), b.local_symbols);
      if (!type) continue;
      // Each match replaces the whole list, so with several containers of one type the last one
      // counts. The links stay in their interim form here because the chapters that hold the
      // positions may not be known yet.
      if (*type == "toc") b.toc_entries = toc_entries(con);
      else if (*type == "landmarks") b.landmark_list = landmark_entries(con);
    }
  }
  return {};
}

// Works in two passes, storylines and then sections, because a section names its story and may
// stand before it in the entity list. It has to run before build_reading_order, which reads the
// section, story, template and position tables filled here. The flag makes further calls return at
// once.
void index_sections(KfxImporter& b) {
  if (b.sections_indexed) return;
  std::unordered_map<std::string, EntityRecord> stories;
  // Storylines that do not decode, by the name of their entity.
  std::unordered_map<std::string, Error> broken;
  // Storylines are checked and skimmed here, their trees built only when
  // their chapter is loaded.
  for (const auto& e : b.entities) {
    if (e.entity_type != sym::storyline) continue;
    auto bytes = container::read_entity_bytes(b.source, e);
    // A failed read is carried over as the same kind of result as a failed check, so one branch
    // below handles both.
    Result<pellix::kfx::ion::IonSpan> v = bytes ? pellix::kfx::ion::check_stream(*bytes)
                                                : Result<pellix::kfx::ion::IonSpan>(std::unexpected(bytes.error()));
    if (!v) {
      // A storyline that does not decode cannot tell its own name, so the name of its entity id
      // stands in for it, and sections that name that story can report the cause.
      if (auto name = pellix::kfx::symbols::text_of_id(e.id, b.local_symbols))
        broken.insert_or_assign(std::string(*name), std::move(v.error()));
      continue;
    }
    if (v->type != 13 || v->null) continue;
    auto name_span = pellix::kfx::ion::span_field(*v, sym::story_name);
    if (!name_span) continue;
    auto name_value = pellix::kfx::ion::decode(*name_span);
    if (!name_value) continue;
    auto name = text_of(*name_value, b.local_symbols);
    if (!name) continue;
    stories.insert_or_assign(std::string(*name), e);
    b.story_positions.insert_or_assign(std::string(*name), item_positions(*v, b.local_symbols, b.link_targets));
  }
  for (const auto& e : b.entities) {
    if (e.entity_type != sym::section) continue;
    auto v = container::read_entity_value(b.source, e);
    if (!v || !v->is_struct()) continue;
    auto section = text_of(v->field(sym::section_name), b.local_symbols);
    const auto* templates = v->field(sym::page_templates);
    if (!section || !templates || !templates->is_list() || templates->children.empty() ||
        !templates->children.front().is_struct())
      continue;
    auto story = text_of(templates->children.front().field(sym::story_name), b.local_symbols);
    if (!story) continue;
    std::string key(*section);
    std::vector<std::int64_t> template_ids;
    for (const auto& t : templates->children)
      if (const auto* id = t.is_struct() ? t.field(sym::id) : nullptr; id && id->is_int())
        template_ids.push_back(id->integer);
    // Stored before the story is looked up, so links to a page template can still find the chapter
    // when its story is missing.
    b.section_templates.insert_or_assign(key, std::move(template_ids));
    auto it = stories.find(std::string(*story));
    if (it != stories.end()) {
      b.section_index.insert_or_assign(key, it->second);
      b.section_stories.insert_or_assign(key, std::string(*story));
      // Clears an error left by an earlier entity with the same section name. In the opposite
      // order the error is added beside the good entry, but resolve_section looks at the index
      // first.
      b.section_errors.erase(key);
    } else if (auto bad = broken.find(std::string(*story)); bad != broken.end()) {
      b.section_errors.insert_or_assign(key, bad->second);
    }
  }
  b.sections_indexed = true;
}

void build_reading_order(KfxImporter& b) {
  std::vector<std::string> found;
  // The document data is asked first and the metadata record only if that gave no sections. Within
  // a record, the order named "default" is preferred; failing that, the first order that lists any
  // section is taken.
  for (std::uint64_t type : {sym::document_data, sym::metadata}) {
    const auto* rec = first_of_type(b, type);
    if (!rec) continue;
    auto v = container::read_entity_value(b.source, *rec);
    if (!v || !v->is_struct()) continue;
    const auto* orders = v->field(sym::reading_orders);
    if (!orders || !orders->is_list()) continue;
    for (const auto& o : orders->children) {
      if (!o.is_struct()) continue;
      auto name = text_of(o.field(sym::reading_order_name), b.local_symbols);
      if (!name || *name != "default") continue;
      found = section_list(o, b.local_symbols);
      if (!found.empty()) break;
    }
    if (found.empty())
      for (const auto& o : orders->children) {
        if (!o.is_struct()) continue;
        found = section_list(o, b.local_symbols);
        if (!found.empty()) break;
      }
    if (!found.empty()) break;
  }
  for (std::size_t i = 0; i < found.size(); ++i) {
    auto it = b.section_index.find(found[i]);
    // A section missing from the index still gets a spine item, with size 0. This keeps chapter id
    // i equal to index i in chapter_sections, which position_href relies on. The lookup has to
    // come before the name is moved away below.
    b.spine_items.push_back({it == b.section_index.end() ? 0 : it->second.length, static_cast<ChapterId>(i)});
    b.chapter_sections.push_back(std::move(found[i]));
  }
  // Each position belongs to the first chapter, in reading order, that holds
  // it; so does each page template's id.
  for (std::size_t i = 0; i < b.chapter_sections.size(); ++i) {
    // Done before the story tests, whose continue would otherwise skip the template ids of a
    // section without a story. try_emplace keeps the first entry, so a position found in chapters
    // 2 and 5 stays with 2.
    if (auto t = b.section_templates.find(b.chapter_sections[i]); t != b.section_templates.end())
      for (auto id : t->second) b.template_chapters.try_emplace(id, static_cast<ChapterId>(i));
    auto story = b.section_stories.find(b.chapter_sections[i]);
    if (story == b.section_stories.end()) continue;
    auto positions = b.story_positions.find(story->second);
    if (positions == b.story_positions.end()) continue;
    for (auto p : positions->second) b.position_chapters.try_emplace(p, static_cast<ChapterId>(i));
  }
}

// Needs the navigation lists and the finished position tables, and must run only once: a rewritten
// link such as "c1#pos812" no longer starts with "#", so a second run would find no position in it
// and clear it.
void resolve_navigation_targets(KfxImporter& b) {
  // Positions first, so that every href below carries its anchor.
  for (auto p : b.link_targets)
    if (b.position_chapters.contains(p)) b.linked_positions.insert(p);
  auto note = [&](const std::string& href) {
    if (auto p = href_position(href); p && b.position_chapters.contains(*p)) b.linked_positions.insert(*p);
  };
  auto rewrite = [&](std::string& href) {
    auto p = href_position(href);
    std::optional<std::string> to;
    if (p) to = position_href(b, *p);
    // A target no chapter holds leaves the entry without one: a contents
    // entry is then a plain label, a landmark is left out.
    href = to ? *to : std::string();
  };
  std::vector<TocEntry*> stack;
  for (auto& e : b.toc_entries) stack.push_back(&e);
  // Flattens the contents tree so that marking and rewriting can be two separate passes. The order
  // of the pointers does not matter, and they stay valid because only the links change, not the
  // lists.
  std::vector<TocEntry*> all;
  while (!stack.empty()) {
    TocEntry* e = stack.back();
    stack.pop_back();
    all.push_back(e);
    for (auto& c : e->children) stack.push_back(&c);
  }
  for (auto* e : all) note(e->href);
  for (auto& l : b.landmark_list) note(l.href);
  for (auto* e : all) rewrite(e->href);
  for (auto& l : b.landmark_list) rewrite(l.href);
}

// Looks in the index first, so a usable storyline wins over a recorded error. For a broken one the
// original kind of error is kept and its message follows the section name, which separates a
// damaged section from one that was not found at all.
Result<EntityRecord> resolve_section(const KfxImporter& b, const std::string& section) {
  auto it = b.section_index.find(section);
  if (it != b.section_index.end()) return it->second;
  if (auto bad = b.section_errors.find(section); bad != b.section_errors.end())
    return std::unexpected(Error{bad->second.kind, "Could not resolve section: " + section + ": " + bad->second.message, {}});
  return std::unexpected(Error::not_found("Could not resolve section: " + section));
}

namespace {

// A content entity's list, the place of each text in the file: only a
// struct whose whole value decodes, with a name and a content list, gives one.
Result<std::pair<std::string, KfxImporter::ContentList>> read_content_list(const KfxImporter& b,
                                                                          const EntityRecord& e) {
  using pellix::kfx::ion::IonSpan;
  auto malformed = [] { return std::unexpected(Error::invalid_data("not a content list")); };
  KfxImporter::ContentList list;
  auto payload = container::read_entity_bytes(b.source, e);
  if (!payload) return std::unexpected(std::move(payload.error()));
  // The payload read is the entity's end; an entity header before it was cut.
  const std::uint64_t start = e.offset + e.length - payload->size();
  auto top = pellix::kfx::ion::check_stream(*payload);
  if (!top) return std::unexpected(std::move(top.error()));
  if (top->type != 13 || top->null) return malformed();
  auto name_span = pellix::kfx::ion::span_field(*top, sym::name);
  if (!name_span) return malformed();
  auto name_value = pellix::kfx::ion::decode(*name_span);
  if (!name_value) return std::unexpected(std::move(name_value.error()));
  auto name = text_of(*name_value, b.local_symbols);
  if (!name) return malformed();
  auto items = pellix::kfx::ion::span_field(*top, sym::content_list);
  if (!items || items->type != 11 || items->null) return malformed();
  pellix::kfx::ion::IonReader r(items->body);
  while (r.position() < r.size()) {
    auto item = r.read_span();
    // One unreadable item fails the whole list, unlike in item_positions, where the entries before
    // the error are kept.
    if (!item) return std::unexpected(std::move(item.error()));
    // Items that are not strings, and null strings, take no place, so an index into the list
    // counts strings only.
    if (item->type != 8 || item->null) continue;
    const auto at = static_cast<std::uint64_t>(item->body.data() - payload->data());
    list.texts.push_back({start + at, static_cast<std::uint32_t>(item->body.size())});
  }
  return std::pair{std::string(*name), std::move(list)};
}

}  // namespace

// Returns one text of a named content list, or none when the name, the index or the read fails.
// The view points into b.text_read, which the next successful call overwrites, so a caller that
// needs the text longer must copy it.
std::optional<std::string_view> content_text(KfxImporter& b, std::string_view name, std::int64_t index) {
  if (!b.contents_indexed) {
    // Every content list is indexed once, on the first lookup.
    for (const auto& e : b.entities) {
      if (e.entity_type != sym::content) continue;
      auto list = read_content_list(b, e);
      // The first list with a given name is kept and later ones are ignored. An entity that cannot
      // be read costs only its own texts and adds one warning; since the flag is set afterwards in
      // either case, the warning is not repeated.
      if (list) b.content_cache.try_emplace(std::move(list->first), std::move(list->second));
      else b.warnings.push_back("Left out text the book cannot give (content entity " + std::to_string(e.id) + "): " +
                                list.error().message);
    }
    b.contents_indexed = true;
  }
  auto it = b.content_cache.find(std::string(name));
  // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
  if (it == b.content_cache.end() || index < 0 || static_cast<std::uint64_t>(index) >= it->second.texts.size())
    return std::nullopt;
  const auto place = it->second.texts[static_cast<std::size_t>(index)];
  auto bytes = b.source.read_at(place.offset, place.length);
  if (!bytes || bytes->size() != place.length) return std::nullopt;
  std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  // Copied into the importer because the bytes just read are local to this call. Text that is not
  // valid UTF-8 is decoded with loss instead of being refused, so one bad byte does not cost the
  // whole text.
  b.text_read = util::is_valid_utf8(raw) ? std::string(raw) : util::decode_utf8_lossy(raw);
  return b.text_read;
}

// Sorts anchors into outside addresses and positions in the book; an anchor that has both counts
// as an address. Later anchors replace earlier ones of the same name.
void index_anchors(KfxImporter& b) {
  if (b.anchors_indexed) return;
  for (const auto& e : b.entities) {
    if (e.entity_type != sym::anchor) continue;
    auto v = container::read_entity_value(b.source, e);
    if (!v || !v->is_struct()) continue;
    auto name = text_of(v->field(sym::anchor_name), b.local_symbols);
    if (!name) continue;
    const auto* uri = v->field(sym::uri);
    if (uri && uri->is_string()) {
      b.anchor_uris.insert_or_assign(std::string(*name), uri->bytes);
      continue;
    }
    // A position anchor: where in the book the name points.
    const auto* pos = v->field(sym::position);
    const auto* id = pos && pos->is_struct() ? pos->field(sym::id) : nullptr;
    if (id && id->is_int()) {
      b.anchor_positions.insert_or_assign(std::string(*name), id->integer);
      // Marking the position makes position_href add its fragment. The chapter table must already
      // be filled by build_reading_order: if this ran earlier nothing would be marked, and the
      // flag would stop a second try.
      if (b.position_chapters.contains(id->integer)) b.linked_positions.insert(id->integer);
    }
  }
  b.anchors_indexed = true;
}

void index_styles(KfxImporter& b) {
  if (b.styles_indexed) return;
  for (const auto& e : b.entities) {
    if (e.entity_type != sym::style) continue;
    auto v = container::read_entity_value(b.source, e);
    if (!v || !v->is_struct()) continue;
    auto name_view = text_of(v->field(sym::style_name), b.local_symbols);
    if (!name_view) continue;
    std::string name(*name_view);
    pellix::kfx::style_schema::StyleFields fields;
    // The ids run parallel to the children, so ids[i] names the property held in children[i]. The
    // style's name is left out because it becomes the key, and the values can be moved since v is
    // not used afterwards.
    for (std::size_t i = 0; i < v->children.size(); ++i)
      if (v->ids[i] != sym::style_name) fields.emplace_back(v->ids[i], std::move(v->children[i]));
    b.styles.insert_or_assign(std::move(name), std::move(fields));
  }
  b.styles_indexed = true;
}

}  // namespace pellix::import::kfx
