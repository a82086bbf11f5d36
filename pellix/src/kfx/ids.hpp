/*
 * Gives compile-time names to numeric symbol ids, so that decoded field ids and symbol values can
 * be compared with a name instead of a bare number. The numbers have to agree with the ids stored
 * in books; changing one makes the reader match a different symbol. Id has the same width as the
 * parameter of IonValue::field and span_field, so a constant can be passed to either directly.
 */
#pragma once
// The shared-table symbol ids that the KFX reader compares, named by their
// texts.
#include <cstdint>

namespace pellix::kfx::sym {

using Id = std::uint64_t;

inline constexpr Id name = 4, symbols = 7, language = 10;
inline constexpr Id page_templates = 141, style_events = 142, offset = 143, length = 144, content = 145,
                    content_list = 146, header = 151, id = 155, style = 157, type = 159;
inline constexpr Id external_resource = 164, location = 165, reading_orders = 169, sections = 170,
                    style_name = 173, section_name = 174, resource_name = 175, story_name = 176,
                    reading_order_name = 178, link_to = 179, anchor_name = 180, position = 183, uri = 186;
inline constexpr Id toc = 212, cover_page = 233, nav_type = 235, landmarks = 236, landmark_type = 238,
                    representation = 241, label = 244, target_position = 246, entries = 247, metadata = 258,
                    storyline = 259, section = 260, anchor = 266;
inline constexpr Id text = 269, container = 270, image = 271, list = 276, listitem = 277, table = 278,
                    table_row = 279, sidebar = 280;
// default_ carries an underscore because default is a C++ keyword.
inline constexpr Id unit = 306, value = 307, numeric = 343, default_ = 351;
inline constexpr Id book_navigation = 389, nav_containers = 392, index = 403;
// read_container_info looks up its offset and length keys by text, such as "bcIndexTabOffset", not
// through these constants.
inline constexpr Id bc_index_tab_offset = 413, bc_index_tab_length = 414, bc_doc_symbol_offset = 415,
                    bc_doc_symbol_length = 416, bc_raw_media = 417;
inline constexpr Id book_metadata = 490, categorised_metadata = 491, key = 492, category = 495,
                    document_data = 538, alt_text = 584, horizontal_rule = 596, heading_level = 790;

}  // namespace pellix::kfx::sym
