/*
 * Turns a hand-filled description of a book into the bytes of a KFX file, in two layers. The book
 * layer numbers the items, then writes each part as an entity payload, Ion for all but the media.
 * The container layer lays those payloads out behind a header and an index. Names become local
 * symbol ids when first met, so the name list goes to the container only after every entity
 * exists. Positions are given out before anything is encoded, because contents, landmarks and
 * anchors refer to them. Two sample descriptions and a tiny PNG generator feed the tests.
 */
#pragma once
// KFX books for the tests, made here since no KFX book can be written with
// the tools on this machine: a container builder ("CONT" header, container
// info, 24-byte index entries, optional "ENTY" headers, document symbols)
// and a book builder (metadata, navigation, sections, storylines, content,
// styles, links, images) on top of it.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <zlib.h>

#include "ion_writer.hpp"
#include "kfx/ids.hpp"

// Items are written with designated initializers naming only what they use.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace pellix_test::kfx {

namespace sym = pellix::kfx::sym;

// One index entry and its payload. The payload is already encoded: build_container() copies it as
// it is and does not read value, which only lets a test look at the Ion without parsing it back.
struct Entity {
  std::uint32_t id = 0;
  std::uint32_t type = 0;
  Bytes payload;
  bool entity_header = false;  // prefix the payload with an "ENTY" header
  std::optional<IonValue> value;  // what an Ion payload was written from
};

// The order of local_symbols fixes their ids, since the symbol table gives them out by place in
// the list. With doc_symbols off the names are not written at all, and the container info leaves
// out the two symbol fields.
struct ContainerSpec {
  std::vector<Entity> entities;
  std::vector<std::string> local_symbols;
  bool doc_symbols = true;
};

// Little-endian, lowest byte first: put_le(out, 18, 4) appends 12 00 00 00 in hex. Bits above the
// width are dropped without notice, and the width must not exceed 8, or the shift would pass the
// 64 bits of v.
inline void put_le(Bytes& out, std::uint64_t v, int width) {
  for (int i = 0; i < width; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// The document-symbol blob: a local symbol table importing the shared one.
inline Bytes doc_symbols_blob(const std::vector<std::string>& names) {
  // The small numbers below are Ion system symbols: 3 marks a symbol table, 6 holds imports, 7 the
  // local names, and 4, 5 and 8 an import's name, version and max_id. Ion's system table takes ids
  // 1 to 9, so an import of 842 symbols covers 10 to 851 and the first local name is 852.
  // BookBuilder::sym_of() counts from that same number; change one and the other must follow.
  std::vector<IonValue> syms;
  for (const auto& n : names) syms.push_back(string(n));
  return ion_stream(annotated(
      {3}, structure({{6, list({structure({{4, string("YJ_symbols")}, {5, integer(10)}, {8, integer(842)}})})},
                      {7, list(std::move(syms))}})));
}

inline Bytes entity_header_bytes() {
  Bytes ion = ion_stream(structure({{410, integer(0)}, {411, integer(0)}}));
  Bytes h{'E', 'N', 'T', 'Y', 1, 0};
  // The stored length covers the whole header: 4 bytes of signature, 2 of version, 4 for this
  // field itself, then the Ion part. The payload proper starts that many bytes in.
  put_le(h, 10 + ion.size(), 4);
  h.insert(h.end(), ion.begin(), ion.end());
  return h;
}

inline Bytes container_info(std::uint64_t index_offset, std::uint64_t index_length, std::uint64_t sym_offset,
                            std::uint64_t sym_length, bool doc_symbols) {
  // The offsets here count from the start of the file, unlike those in the index entries, which
  // count from the end of the header.
  std::vector<Field> fields{{409, string("CR!TESTBOOK")},
                            {sym::bc_index_tab_offset, integer(static_cast<std::int64_t>(index_offset))},
                            {sym::bc_index_tab_length, integer(static_cast<std::int64_t>(index_length))}};
  if (doc_symbols) {
    fields.push_back({sym::bc_doc_symbol_offset, integer(static_cast<std::int64_t>(sym_offset))});
    fields.push_back({sym::bc_doc_symbol_length, integer(static_cast<std::int64_t>(sym_length))});
  }
  return ion_stream(structure(std::move(fields)));
}

// The whole file: header, container info, document symbols, index table,
// then the payloads (offsets relative to the header length).
inline Bytes build_container(const ContainerSpec& spec) {
  const Bytes symbols = spec.doc_symbols ? doc_symbols_blob(spec.local_symbols) : Bytes{};
  // Payloads are assembled before the index is written, because an entry's size must include the
  // optional ENTY header in front of the entity's own bytes.
  std::vector<Bytes> payloads;
  for (const auto& e : spec.entities) {
    Bytes p = e.entity_header ? entity_header_bytes() : Bytes{};
    p.insert(p.end(), e.payload.begin(), e.payload.end());
    payloads.push_back(std::move(p));
  }
  const std::uint64_t index_length = 24 * spec.entities.size();
  // The container info's size depends on the offsets it holds: settle it.
  std::uint64_t info_length = 0;
  Bytes info;
  // Ion integers take as many bytes as their value needs, so a larger offset can lengthen the info
  // and push the offsets further. The first round assumes a size of 0, the next uses the size just
  // measured, and the loop stops when a round yields the size it assumed. Only then do the offsets
  // inside match the real layout.
  for (int round = 0; round < 4; ++round) {
    const std::uint64_t sym_offset = 18 + info_length, index_offset = sym_offset + symbols.size();
    info = container_info(index_offset, index_length, sym_offset, symbols.size(), spec.doc_symbols);
    if (info.size() == info_length) break;
    info_length = info.size();
  }
  // The 18 is the fixed part written next: signature 4, version 2, then three 4-byte numbers for
  // the header length, the info offset and the info length. The info follows at once, which is why
  // its offset is also 18.
  const std::uint64_t header_length = 18 + info.size() + symbols.size() + index_length;
  Bytes out{'C', 'O', 'N', 'T'};
  put_le(out, 2, 2);
  put_le(out, header_length, 4);
  put_le(out, 18, 4);
  put_le(out, info.size(), 4);
  out.insert(out.end(), info.begin(), info.end());
  out.insert(out.end(), symbols.begin(), symbols.end());
  // Payload offsets start at 0 for the first entity and grow by each payload's size, so with
  // payloads of 30 and 50 bytes the entries hold 0 and 30. The final loop must write the payloads
  // in this same order with no padding.
  std::uint64_t at = 0;
  for (std::size_t i = 0; i < spec.entities.size(); ++i) {
    put_le(out, spec.entities[i].id, 4);
    put_le(out, spec.entities[i].type, 4);
    put_le(out, at, 8);
    put_le(out, payloads[i].size(), 8);
    at += payloads[i].size();
  }
  for (const auto& p : payloads) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// ---- books ----------------------------------------------------------------

struct SpanSpec {
  // Offset and length count characters of the item's text, not UTF-8 bytes: in the sample, offset
  // 5 and length 5 cover the second half of a ten-character Chinese line.
  std::uint64_t offset = 0;
  std::uint64_t length = 0;
  std::optional<std::string> link_to;  // an anchor name, an address or a position link
  std::optional<std::string> style;    // the event's own style
};

// A direct link to a position: "kindle:pos:fid:{base 32}:off:{hex}".
inline std::string position_link(std::int64_t position) {
  // Digits come out lowest first, so each goes in front of the last. For 1017, the remainder by 32
  // is 25, giving P, and the quotient 31 gives V, so the link reads "kindle:pos:fid:VP:off:0". The
  // digits.empty() test makes position 0 come out as "0" instead of nothing.
  std::string digits;
  for (auto v = static_cast<std::uint64_t>(position); v || digits.empty(); v /= 32)
    digits.insert(digits.begin(), "0123456789ABCDEFGHIJKLMNOPQRSTUV"[v % 32]);
  return "kindle:pos:fid:" + digits + ":off:0";
}

// One struct serves every kind of item. The style, spans and children are written whatever the
// type, while text and heading are read only for Text, and resource and alt only for Image.
struct ItemSpec {
  // Table rows sit in a table directly or in a row group (HeaderRows marks the header's).
  enum class Type { Text, Image, Container, List, ListItem, Table, TableRow, HeaderRows } type = Type::Text;
  std::string text;              // Text: the item's text
  std::optional<std::string> style;
  std::vector<SpanSpec> spans;
  int heading = 0;               // Text: a heading level, 0 for none
  std::string resource;          // Image: the resource name
  std::string alt;
  std::vector<ItemSpec> children;
  bool reuse_text = false;       // Text: point at the previous text item's content instead
  std::int64_t position = 0;     // filled by the builder: the item's position id
};

// A missing chapter still gets its storyline and its place in the reading order, so a reader meets
// a section name that leads to no entity.
struct ChapterSpec {
  std::string section;
  std::vector<ItemSpec> items;
  bool missing = false;  // in the reading order, but no section entity
};

// The id of chapter k's page template.
inline std::int64_t template_id(std::size_t chapter) { return 500 + static_cast<std::int64_t>(chapter); }

// A node of the contents tree, nested to any depth. When position is set, chapter is not looked at
// and may hold anything; otherwise it must be a valid chapter index.
struct TocSpec {
  std::string label;
  std::size_t chapter = 0;  // the chapter whose first item it targets
  std::vector<TocSpec> children;
  std::optional<std::int64_t> position;  // overrides `chapter` when set
};

struct ResourceSpec {
  std::string name;
  Bytes bytes;
  bool located = true;  // false: the resource names no location and has no media
};

// With a uri the anchor leads outside the book and chapter is ignored. Without one, chapter must
// be a valid index, as the lookup throws otherwise.
struct AnchorSpec {
  std::string name;
  std::optional<std::string> uri;
  std::size_t chapter = 0;  // a position anchor: the chapter's first item
};

// The fields are raw symbol ids with Ion values, copied unchanged into the style entity after its
// name.
struct StyleSpec {
  std::string name;
  std::vector<Field> fields;
};

struct BookSpec {
  std::vector<std::pair<std::string, std::string>> metadata;  // key, value in kindle_title_metadata
  std::optional<std::string> cover;                           // a resource name
  std::vector<ChapterSpec> chapters;
  std::vector<TocSpec> toc;
  std::vector<ResourceSpec> resources;
  std::vector<AnchorSpec> anchors;
  std::vector<StyleSpec> styles;
  std::size_t content_entities = 1;  // how many content entities share the text
  bool entity_headers = true;
  bool landmarks = true;
  std::optional<std::int64_t> start_position;  // the "Start" landmark's target; the first item when unset
};

class BookBuilder {
 public:
  explicit BookBuilder(BookSpec spec) : spec_(std::move(spec)) {}

  // Returns the id of a name, adding it on first use: the first new name gets 852, the second 853,
  // and a repeated name its earlier id. A name needs no entity behind it, which is how a spec can
  // point at a resource or section that the book lacks.
  std::uint32_t sym_of(const std::string& name) {
    auto it = ids_.find(name);
    if (it != ids_.end()) return it->second;
    const auto id = static_cast<std::uint32_t>(852 + locals_.size());
    locals_.push_back(name);
    ids_.emplace(name, id);
    return id;
  }

  // Runs in a fixed order: positions first, then storylines and sections, which also gather the
  // text, then the content entities made from that text, and last the parts that refer to
  // positions and names. It writes the positions into the builder's own copy of the spec.
  ContainerSpec container() {
    ContainerSpec c;
    auto add = [&](std::uint32_t id, std::uint32_t type, IonValue value) {
      // Braced initializers are evaluated left to right, so the value is serialized before it is
      // moved into the entity.
      c.entities.push_back({id, type, ion_stream(value), spec_.entity_headers, std::move(value)});
    };
    // Positions: every item gets the next id, in reading order.
    std::int64_t next_position = 1000;
    // The position of each chapter's first item. A chapter without items takes no number, so its
    // entry equals that of the next chapter with items: in the feature book, chapters 1 and 2 both
    // have 1016.
    std::vector<std::int64_t> first_positions;
    for (auto& ch : spec_.chapters) {
      first_positions.push_back(next_position);
      std::vector<ItemSpec*> stack;
      // Pushed in reverse so that the first item is on top. Children are pushed the same way
      // below, so a parent is numbered before its children, and these before its next sibling. A
      // list at 1007 with two one-line items gives 1008 and 1009 to the first item and its text,
      // 1010 and 1011 to the second.
      for (auto it = ch.items.rbegin(); it != ch.items.rend(); ++it) stack.push_back(&*it);
      while (!stack.empty()) {
        auto* item = stack.back();
        stack.pop_back();
        item->position = next_position++;
        for (auto it = item->children.rbegin(); it != item->children.rend(); ++it) stack.push_back(&*it);
      }
    }
    // Text: every text item's text goes to one of the content entities, in turn.
    const std::size_t parts = spec_.content_entities ? spec_.content_entities : 1;
    std::vector<std::vector<IonValue>> contents(parts);
    // Counts stored texts over the whole book, not per chapter, so the turn among content entities
    // carries on from one chapter to the next.
    std::size_t text_count = 0;
    std::vector<std::string> content_names;
    for (std::size_t i = 0; i < parts; ++i) content_names.push_back("content_" + std::to_string(i));

    std::vector<IonValue> sections;
    for (std::size_t k = 0; k < spec_.chapters.size(); ++k) {
      auto& ch = spec_.chapters[k];
      const std::string story = "story_" + std::to_string(k);
      // C++ leaves the order of these arguments open, so which name gets the lower id may differ
      // between compilers. Tests should ask for ids by name and not expect fixed numbers.
      add(sym_of(story), sym::storyline,
          structure({{sym::story_name, symbol(sym_of(story))},
                                {sym::content_list, items(ch.items, contents, content_names, text_count)}}));
      if (!ch.missing)
        add(sym_of(ch.section), sym::section,
            structure({{sym::section_name, symbol(sym_of(ch.section))},
                       {sym::page_templates, list({structure({{sym::id, integer(template_id(k))},
                                                              {sym::story_name, symbol(sym_of(story))},
                                                              {sym::type, symbol(sym::text)}})})}}));
      // Outside the condition on purpose: the reading order names the section even when its entity
      // was left out.
      sections.push_back(symbol(sym_of(ch.section)));
    }
    // Must follow the chapter loop, which fills the contents. With more parts than texts, some
    // entities get an empty list.
    for (std::size_t i = 0; i < parts; ++i)
      add(sym_of(content_names[i]), sym::content,
          structure({{sym::name, symbol(sym_of(content_names[i]))},
                                {sym::content_list, list(std::move(contents[i]))}}));
    // A single entity of its kind, so its type symbol serves as its id too; book metadata and
    // navigation do the same.
    add(sym::document_data, sym::document_data,
        structure({{sym::reading_orders,
                               list({structure({{sym::reading_order_name, symbol(sym::default_)},
                                                {sym::sections, list(sections)}})})}}));
    // Metadata.
    std::vector<IonValue> meta;
    // Each pair becomes an entry of its own, so a key may repeat: the sample's two authors stay
    // two entries in the given order.
    for (const auto& [k, v] : spec_.metadata)
      meta.push_back(structure({{sym::key, string(k)}, {sym::value, string(v)}}));
    // Unlike the plain string values above, the cover is a list holding the resource's symbol, so
    // that it can be matched to the resource entity.
    if (spec_.cover) meta.push_back(structure({{sym::key, string("cover_image")}, {sym::value, list({symbol(sym_of(*spec_.cover))})}}));
    add(sym::book_metadata, sym::book_metadata,
        structure({{sym::categorised_metadata,
                               list({structure({{sym::category, string("kindle_title_metadata")},
                                                {sym::metadata, list(std::move(meta))}})})}}));
    // Navigation.
    std::vector<IonValue> containers{toc_container(first_positions)};
    // The check for chapters is needed even when start_position is set, since value_or() evaluates
    // front() in any case, and front() on an empty vector is undefined.
    if (spec_.landmarks && !spec_.chapters.empty()) {
      std::vector<IonValue> marks;
      if (spec_.cover)
        marks.push_back(landmark(233, "Cover", first_positions.front()));
      marks.push_back(landmark(396, "Start", spec_.start_position.value_or(first_positions.front())));
      containers.push_back(structure({{sym::nav_type, symbol(sym::landmarks)}, {sym::entries, list(std::move(marks))}}));
    }
    add(sym::book_navigation, sym::book_navigation,
        list({structure({{sym::reading_order_name, symbol(sym::default_)},
                                    {sym::nav_containers, list(std::move(containers))}})}));
    // Styles, anchors, resources.
    for (const auto& s : spec_.styles) {
      std::vector<Field> fields{{sym::style_name, symbol(sym_of(s.name))}};
      fields.insert(fields.end(), s.fields.begin(), s.fields.end());
      add(sym_of(s.name), sym::style, structure(std::move(fields)));
    }
    for (const auto& a : spec_.anchors) {
      std::vector<Field> fields{{sym::anchor_name, symbol(sym_of(a.name))}};
      if (a.uri) fields.push_back({sym::uri, string(*a.uri)});
      else fields.push_back({sym::position, structure({{sym::id, integer(first_positions.at(a.chapter))}})});
      add(sym_of(a.name), sym::anchor, structure(std::move(fields)));
    }
    // A located resource becomes two entities, a description under its own name and the raw bytes
    // under "resource/" plus that name. The location string in the first and the symbol of the
    // second must be the same text, or the image cannot be found. The description says image/png
    // whatever the bytes are.
    for (const auto& r : spec_.resources) {
      if (!r.located) {
        add(sym_of(r.name), sym::external_resource,
            structure({{sym::resource_name, symbol(sym_of(r.name))}, {161, symbol(284)}}));
        continue;
      }
      const std::string location = "resource/" + r.name;
      add(sym_of(r.name), sym::external_resource,
          structure({{sym::resource_name, symbol(sym_of(r.name))},
                                {sym::location, string(location)},
                                {161, symbol(284)},
                                {162, string("image/png")}}));
      // Media is not Ion, so it gets neither an ENTY header nor a kept value, whatever the book's
      // entity_headers setting says.
      c.entities.push_back({sym_of(location), sym::bc_raw_media, r.bytes, false, std::nullopt});
    }
    // Copied last, because each step above may still add names; one added after this point would
    // have an id but no entry in the written symbol table.
    c.local_symbols = locals_;
    return c;
  }

  Bytes build() { return build_container(container()); }
  const std::vector<std::string>& local_symbols() const { return locals_; }

 private:
  IonValue landmark(std::uint64_t type, const std::string& label, std::int64_t position) {
    return structure({{sym::landmark_type, symbol(type)},
                      {sym::representation, structure({{sym::label, string(label)}})},
                      {sym::target_position, structure({{sym::id, integer(position)}})}});
  }

  IonValue toc_container(const std::vector<std::int64_t>& first) {
    // Entries are built children first, with an explicit stack.
    struct Frame {
      // The node being built, the index of its next child to visit, and the finished entries of
      // the children already done.
      const TocSpec* spec;
      std::size_t next;
      std::vector<IonValue> kids;
    };
    auto entry = [&](const TocSpec& t, std::vector<IonValue> kids) {
      // A set position is taken as given, even if no item has it. Otherwise at() throws on a
      // chapter index out of range.
      const std::int64_t pos = t.position ? *t.position : first.at(t.chapter);
      std::vector<Field> f{{sym::representation, structure({{sym::label, string(t.label)}})},
                           {sym::target_position, structure({{sym::id, integer(pos)}, {sym::offset, integer(0)}})}};
      if (!kids.empty()) f.push_back({sym::entries, list(std::move(kids))});
      return structure(std::move(f));
    };
    std::vector<IonValue> top;
    for (const auto& t : spec_.toc) {
      std::vector<Frame> stack{{&t, 0, {}}};
      while (true) {
        // Valid only until the next push or pop, since pushing may move the frames. That is why
        // next is advanced before the push and the loop then starts over with a fresh reference.
        Frame& f = stack.back();
        if (f.next < f.spec->children.size()) {
          const TocSpec* c = &f.spec->children[f.next++];
          stack.push_back({c, 0, {}});
          continue;
        }
        // The entry takes the children gathered in the frame, so it must be built before the pop
        // destroys them. It then joins its parent's children or, with the stack empty, the top
        // level.
        IonValue done = entry(*f.spec, std::move(f.kids));
        stack.pop_back();
        if (stack.empty()) {
          top.push_back(std::move(done));
          break;
        }
        stack.back().kids.push_back(std::move(done));
      }
    }
    return structure({{sym::nav_type, symbol(sym::toc)}, {sym::entries, list(std::move(top))}});
  }

  // Encodes one level of items and calls itself for children, so depth follows the nesting. Each
  // item's position must be set already. Besides returning the list, it appends texts to contents
  // and advances text_count, both shared with the caller.
  IonValue items(const std::vector<ItemSpec>& specs, std::vector<std::vector<IonValue>>& contents,
                 const std::vector<std::string>& names, std::size_t& text_count) {
    std::vector<IonValue> out;
    for (const auto& it : specs) {
      std::vector<Field> f{{sym::id, integer(it.position)}};
      switch (it.type) {
        case ItemSpec::Type::Text: {
          f.push_back({sym::type, symbol(sym::text)});
          // Reuse points at the last stored text, which may belong to an earlier chapter. If no
          // text has been stored yet, the flag is ignored and the item stores its own.
          if (!it.reuse_text || !last_text_) {
            // With two parts, the first, third and fifth texts land in part 0 at indexes 0, 1 and
            // 2, the second and fourth in part 1 at 0 and 1. The index is read before the push, so
            // it is that of the new string.
            const std::size_t part = text_count++ % contents.size();
            last_text_ = {part, static_cast<std::int64_t>(contents[part].size())};
            contents[part].push_back(string(it.text));
          }
          f.push_back({sym::content, structure({{sym::name, symbol(sym_of(names[last_text_->first]))},
                                                {sym::index, integer(last_text_->second)}})});
          if (it.heading) f.push_back({sym::heading_level, integer(it.heading)});
          break;
        }
        case ItemSpec::Type::Image:
          f.push_back({sym::type, symbol(sym::image)});
          f.push_back({sym::resource_name, symbol(sym_of(it.resource))});
          f.push_back({sym::alt_text, string(it.alt)});
          break;
        case ItemSpec::Type::Container: f.push_back({sym::type, symbol(sym::container)}); break;
        case ItemSpec::Type::List: f.push_back({sym::type, symbol(sym::list)}); break;
        case ItemSpec::Type::ListItem: f.push_back({sym::type, symbol(sym::listitem)}); break;
        case ItemSpec::Type::Table: f.push_back({sym::type, symbol(sym::table)}); break;
        case ItemSpec::Type::TableRow: f.push_back({sym::type, symbol(sym::table_row)}); break;
        case ItemSpec::Type::HeaderRows: f.push_back({sym::type, symbol(sym::header)}); break;
      }
      if (it.style) f.push_back({sym::style, symbol(sym_of(*it.style))});
      if (!it.spans.empty()) {
        std::vector<IonValue> events;
        for (const auto& s : it.spans) {
          std::vector<Field> e{{sym::offset, integer(static_cast<std::int64_t>(s.offset))},
                               {sym::length, integer(static_cast<std::int64_t>(s.length))}};
          // The target's whole text becomes a symbol, so an anchor name and a "kindle:pos:" link
          // are written alike, and telling them apart is left to the reader.
          if (s.link_to) e.push_back({sym::link_to, symbol(sym_of(*s.link_to))});
          if (s.style) e.push_back({sym::style, symbol(sym_of(*s.style))});
          events.push_back(structure(std::move(e)));
        }
        f.push_back({sym::style_events, list(std::move(events))});
      }
      // Children come after the item's own text is stored, which keeps the texts in reading order.
      if (!it.children.empty()) f.push_back({sym::content_list, items(it.children, contents, names, text_count)});
      out.push_back(structure(std::move(f)));
    }
    return list(std::move(out));
  }

  BookSpec spec_;
  std::optional<std::pair<std::size_t, std::int64_t>> last_text_;  // content part and index of the last text
  // The name at index i has id 852 + i, and ids_ maps back from the name. Both must grow together,
  // and names must not be removed or reordered.
  std::vector<std::string> locals_;
  std::unordered_map<std::string, std::uint32_t> ids_;
};

inline Bytes build_book(BookSpec spec) { return BookBuilder(std::move(spec)).build(); }

// A valid 2x2 PNG of one colour.
inline Bytes sample_png(std::uint8_t seed = 1) {
  auto be32 = [](Bytes& out, std::uint32_t v) {
    for (int i = 3; i >= 0; --i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
  };
  auto chunk = [&](Bytes& out, const char* kind, const Bytes& data) {
    // As PNG requires, the length counts the data alone, while the checksum covers the four-letter
    // kind and the data. Numbers are big-endian here, unlike in the container.
    be32(out, static_cast<std::uint32_t>(data.size()));
    Bytes body(kind, kind + 4);
    body.insert(body.end(), data.begin(), data.end());
    out.insert(out.end(), body.begin(), body.end());
    be32(out, static_cast<std::uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size()))));
  };
  Bytes out{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  Bytes ihdr;
  be32(ihdr, 2);
  be32(ihdr, 2);
  ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8-bit RGB
  chunk(out, "IHDR", ihdr);
  Bytes raw;
  for (int row = 0; row < 2; ++row) {
    raw.push_back(0);  // no filter
    // The seed sets the red value, so seeds 1, 2 and 3 give 40, 80 and 120 and the images differ
    // in their bytes. The product is cut to 8 bits: seed 7 gives 280, stored as 24.
    for (int px = 0; px < 2; ++px) raw.insert(raw.end(), {static_cast<std::uint8_t>(seed * 40), 0x80, 0x20});
  }
  // compressBound() gives the largest size the packed data can have; compress() then sets n to the
  // real one, and the buffer is cut to it so that no stray bytes enter the chunk.
  uLongf n = compressBound(static_cast<uLong>(raw.size()));
  Bytes packed(n);
  compress(packed.data(), &n, raw.data(), static_cast<uLong>(raw.size()));
  packed.resize(n);
  chunk(out, "IDAT", packed);
  chunk(out, "IEND", {});
  return out;
}

// The book of the end-to-end tests: Chinese text, a nested table of
// contents, an inline image, an internal link, an external link and styles.
inline BookSpec sample_book_spec() {
  BookSpec b;
  b.metadata = {{"title", "測試之書"}, {"author", "An Author"}, {"author", "第二作者"}, {"language", "zh"},
                {"book_id", "urn:test:kfx-1"}, {"publisher", "Test House"}, {"series_name", "Tests"},
                {"series_position", "2.5"}, {"description", "A built book."}};
  b.cover = "cover_img";
  b.resources = {{"cover_img", sample_png(1)}, {"inline_img", sample_png(2)}};
  b.styles = {{"bold", {{13, symbol(361)}}},
              {"indented", {{47, structure({{307, floating(1.5)}, {306, symbol(308)}})}, {19, integer(0x336699)}}}};
  b.anchors = {{"to_two", std::nullopt, 2}, {"site", std::string("https://example.com/"), 0}};
  ChapterSpec c0{"c0", {}};
  c0.items.push_back({.type = ItemSpec::Type::Text, .text = "第一章", .heading = 1});
  c0.items.push_back({.type = ItemSpec::Type::Text, .text = "天地玄黃，宇宙洪荒。", .style = "indented"});
  // Offset 4 and length 11 cover "chapter two". The anchor leads to the first item of chapter 2,
  // at position 1006.
  c0.items.push_back({.type = ItemSpec::Type::Text, .text = "See chapter two here.", .spans = {{4, 11, "to_two"}}});
  c0.items.push_back({.type = ItemSpec::Type::Image, .resource = "inline_img", .alt = "圖"});
  ChapterSpec c1{"c1", {}};
  c1.items.push_back({.type = ItemSpec::Type::Text, .text = "第一節", .heading = 2});
  // The first span has neither link nor style, so its event carries only a range; the second is
  // the external link.
  c1.items.push_back({.type = ItemSpec::Type::Text, .text = "日月盈昃，辰宿列張。", .style = "bold",
                      .spans = {{0, 2, std::nullopt}, {5, 5, "site"}}});
  ChapterSpec c2{"c2", {}};
  c2.items.push_back({.type = ItemSpec::Type::Text, .text = "第二章", .heading = 1});
  ItemSpec list{.type = ItemSpec::Type::List};
  list.children.push_back({.type = ItemSpec::Type::ListItem, .children = {{.type = ItemSpec::Type::Text, .text = "寒來暑往"}}});
  list.children.push_back({.type = ItemSpec::Type::ListItem, .children = {{.type = ItemSpec::Type::Text, .text = "秋收冬藏"}}});
  c2.items.push_back(std::move(list));
  b.chapters = {std::move(c0), std::move(c1), std::move(c2)};
  b.toc = {{"第一章", 0, {{"第一節", 1, {}}}}, {"第二章", 2, {}}};
  // With two content entities, neighbouring texts lie in different ones, so a reader must follow
  // both the name and the index of each reference.
  b.content_entities = 2;
  return b;
}


// What the sample lacks: a table with a header row, emphasis inside a
// paragraph, images the book cannot give (a name no entity carries, a
// resource without a location), contents and landmark targets naming page
// templates, a direct position link, contents entries whose targets no
// chapter holds, a plain-date modification date, and a chapter whose
// section is missing. Positions, in reading order from 1000: chapter 0's
// items take 1000 to 1015, chapter 2's 1016 and 1017.
inline BookSpec feature_book_spec() {
  using T = ItemSpec::Type;
  BookSpec b;
  b.metadata = {{"title", "Features"}, {"author", "An Author"}, {"language", "en"},
                {"book_id", "urn:test:kfx-features"}, {"modified_date", "2025-02-03"}};
  b.resources = {{"shown", sample_png(3)}, {"unlocated", {}, false}};
  b.styles = {{"strong", {{13, symbol(361)}}},
              {"em", {{12, symbol(382)}}},
              {"strong_block", {{13, symbol(361)}, {47, structure({{307, floating(2.0)}, {306, symbol(308)}})}}}};
  ChapterSpec c0{"c0", {}};
  c0.items.push_back({.type = T::Text, .text = "Tables", .heading = 1});
  // The ranges cover "bold", "italic" and "words". The last uses a style that also sets a margin,
  // a block property on a piece of running text.
  c0.items.push_back({.type = T::Text, .text = "Some bold and italic words here.",
                      .spans = {{5, 4, std::nullopt, "strong"}, {14, 6, std::nullopt, "em"},
                                {21, 5, std::nullopt, "strong_block"}}});
  ItemSpec header{.type = T::HeaderRows};
  header.children.push_back({.type = T::TableRow, .children = {{.type = T::Text, .text = "Name"}, {.type = T::Text, .text = "Value"}}});
  ItemSpec table{.type = T::Table};
  table.children.push_back(std::move(header));
  table.children.push_back({.type = T::TableRow, .children = {{.type = T::Text, .text = "a"}, {.type = T::Text, .text = "1"}}});
  table.children.push_back({.type = T::TableRow, .children = {{.type = T::Text, .text = "b"}, {.type = T::Image, .resource = "shown", .alt = "A dot"}}});
  c0.items.push_back(std::move(table));
  // The range covers "the notes", and 1017 is the last item of chapter 2. The number is fixed by
  // hand, so adding or removing an item before it means changing it here.
  c0.items.push_back({.type = T::Text, .text = "Jump to the notes.", .spans = {{8, 9, position_link(1017)}}});
  c0.items.push_back({.type = T::Image, .resource = "nowhere", .alt = "A lost map"});
  c0.items.push_back({.type = T::Image, .resource = "unlocated", .alt = "An unlocated figure"});
  ChapterSpec c1{"gone", {}, true};
  ChapterSpec c2{"c2", {}};
  c2.items.push_back({.type = T::Text, .text = "Notes", .heading = 1});
  c2.items.push_back({.type = T::Text, .text = "The notes end here."});
  b.chapters = {std::move(c0), std::move(c1), std::move(c2)};
  // With a position set, the 0 for the chapter is only a filler. The targets are the page
  // templates 500 and 502, then two positions that no item has: one on an entry with a child that
  // does resolve, one on a leaf.
  b.toc = {{"Tables", 0, {}, template_id(0)},
           {"Notes", 0, {}, template_id(2)},
           {"Lost", 0, {{"Notes again", 2, {}}}, 99999},
           {"Lost leaf", 0, {}, 99998}};
  b.start_position = template_id(2);
  return b;
}

}  // namespace pellix_test::kfx

#pragma GCC diagnostic pop
