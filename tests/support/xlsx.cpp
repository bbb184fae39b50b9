/*
 * Reads a written workbook back by unpacking three XML parts of the ZIP archive and joining them.
 * A cell points to shared text and to a format by position, and a format points to a font the same
 * way, so these lookup lists are filled before the rows are walked. The archive is opened anew for
 * each part.
 */
#include "support/xlsx.h"

#include <pugixml.hpp>
#include <zip.h>

namespace support {

std::string zip_entry(const std::string& path, const std::string& name)
{
    int err = 0;
    zip_t* z = zip_open(path.c_str(), ZIP_RDONLY, &err);
    if (!z)
        return {};
    std::string data;
    zip_stat_t st;
    // The size reported is that of the unpacked data, so one read fills the buffer.
    if (zip_stat(z, name.c_str(), 0, &st) == 0) {
        data.resize(st.size);
        zip_file_t* f = zip_fopen(z, name.c_str(), 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
    }
    zip_close(z);
    return data;
}

XlsxSheet read_sheet(const std::string& path)
{
    XlsxSheet out;
    pugi::xml_document strings, styles, sheet;
    const std::string ss = zip_entry(path, "xl/sharedStrings.xml");
    const std::string st = zip_entry(path, "xl/styles.xml");
    const std::string sh = zip_entry(path, "xl/worksheets/sheet1.xml");
    strings.load_buffer(ss.data(), ss.size());
    styles.load_buffer(st.data(), st.size());
    sheet.load_buffer(sh.data(), sh.size());

    std::vector<std::string> shared;
    for (auto si : strings.child("sst").children("si"))
        shared.push_back(si.child("t").text().get());
    std::vector<bool> bold_font;
    for (auto f : styles.child("styleSheet").child("fonts").children("font"))
        bold_font.push_back(static_cast<bool>(f.child("b")));
    // Bold takes two hops: if font 1 has a "b" element and format 2 has fontId 1, a cell with s =
    // 2 is bold.
    std::vector<bool> bold_xf;
    for (auto xf : styles.child("styleSheet").child("cellXfs").children("xf")) {
        const auto id = xf.attribute("fontId").as_uint();
        bold_xf.push_back(id < bold_font.size() && bold_font[id]);
    }

    const auto ws = sheet.child("worksheet");
    // One col element may cover a span: min 2, max 4 sets columns 2, 3 and 4.
    for (auto col : ws.child("cols").children("col"))
        for (int c = col.attribute("min").as_int(); c <= col.attribute("max").as_int(); ++c)
            out.widths[c] = col.attribute("width").as_double();
    for (auto pane : ws.child("sheetViews").child("sheetView").children("pane"))
        if (std::string(pane.attribute("state").value()) == "frozen")
            out.frozen_split = pane.attribute("ySplit").value();
    for (auto row : ws.child("sheetData").children("row")) {
        std::vector<std::string> values;
        for (auto c : row.children("c")) {
            XlsxCell cell;
            const std::string type = c.attribute("t").value();
            const std::string v = c.child("v").text().get();
            // A cell without a type is a number by the format's default.
            cell.number = type.empty() || type == "n";
            // For type "s" the value is a position in the shared list; at() throws when it lies
            // outside.
            cell.value = type == "s" ? shared.at(std::stoul(v)) : v;
            const auto s = c.attribute("s").as_uint();
            cell.bold = s < bold_xf.size() && bold_xf[s];
            values.push_back(cell.value);
            out.cells[c.attribute("r").value()] = cell;
        }
        out.rows.push_back(std::move(values));
    }
    return out;
}

} // namespace support
