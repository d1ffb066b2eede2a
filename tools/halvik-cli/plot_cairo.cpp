// The plot drawn with cairo into memory, so that nothing reaches the file
// until it is whole.
#include <cairo-pdf.h>
#include <cairo-svg.h>
#include <cairo.h>
#include <fontconfig/fontconfig.h>
#include <strings.h>

#include <algorithm>
#include <memory>
#include <numbers>

#include "plot.h"
#include "plot_layout.h"

namespace halvik_cli {
namespace {

// The closure is the string handed to cairo as the stream's target. Cairo may deliver a file in
// many pieces, so each call adds to the end.
cairo_status_t Append(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

using CairoSurface = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;
using CairoContext = std::unique_ptr<cairo_t, decltype(&cairo_destroy)>;

// SVG and PDF surfaces keep `out` and may write to it until they are finished, so the string has
// to outlive the surface. A PNG surface is only pixels in memory and never touches `out`;
// RenderPlot encodes it after drawing.
CairoSurface MakeSurface(PlotFormat format, std::string* out) {
    switch (format) {
        case PlotFormat::kSvg:
            return {cairo_svg_surface_create_for_stream(Append, out, kPageWidth, kPageHeight), cairo_surface_destroy};
        case PlotFormat::kPdf:
            return {cairo_pdf_surface_create_for_stream(Append, out, kPageWidth, kPageHeight), cairo_surface_destroy};
        case PlotFormat::kPng:
            break;
    }
    return {cairo_image_surface_create(CAIRO_FORMAT_RGB24, static_cast<int>(kPageWidth), static_cast<int>(kPageHeight)),
            cairo_surface_destroy};
}

enum class Anchor { kStart, kMiddle, kEnd };

// Draws on one cairo context and keeps where each text went.
struct Canvas {
    cairo_t* cr;
    // The caller's list, or null when nobody wants the positions.
    std::vector<DrawnText>* texts;
};

void Font(cairo_t* cr, double size, bool bold) {
    cairo_select_font_face(cr, "DejaVu Sans", CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
    cairo_set_font_size(cr, size);
}

// The ink of a text about to be drawn at the current point, on the page
// (through any rotation in effect).
DrawnText InkOf(cairo_t* cr, const std::string& text, const cairo_text_extents_t& e) {
    double x = 0, y = 0;
    cairo_get_current_point(cr, &x, &y);
    // The bearings lead from the current point to the ink's top left corner. All four corners are
    // mapped because a quarter turn swaps width and height, and so which corner is leftmost or
    // topmost.
    const double corners[4][2] = {{x + e.x_bearing, y + e.y_bearing},
                                  {x + e.x_bearing + e.width, y + e.y_bearing},
                                  {x + e.x_bearing, y + e.y_bearing + e.height},
                                  {x + e.x_bearing + e.width, y + e.y_bearing + e.height}};
    // Starts inside out, so that the first corner sets all four edges.
    DrawnText ink{text, 1e300, 1e300, -1e300, -1e300};
    for (const auto& corner : corners) {
        double px = corner[0], py = corner[1];
        cairo_user_to_device(cr, &px, &py);
        ink.left = std::min(ink.left, px);
        ink.right = std::max(ink.right, px);
        ink.top = std::min(ink.top, py);
        ink.bottom = std::max(ink.bottom, py);
    }
    return ink;
}

// Places text by its advance width with the baseline at y, in the colour already set on the
// context. With a width of 40 and x at 100, the text starts at 100, 80 or 60 for start, middle and
// end.
void Text(const Canvas& c, double x, double y, const std::string& text, Anchor anchor, double size, bool bold = false) {
    Font(c.cr, size, bold);
    cairo_text_extents_t extents;
    cairo_text_extents(c.cr, text.c_str(), &extents);
    const double width = extents.x_advance;
    const double shift = anchor == Anchor::kStart ? 0 : anchor == Anchor::kMiddle ? width / 2 : width;
    cairo_move_to(c.cr, x - shift, y);
    // Has to sit between the move and the drawing: InkOf reads the current point, which
    // cairo_show_text then advances.
    if (c.texts && !text.empty()) c.texts->push_back(InkOf(c.cr, text, extents));
    cairo_show_text(c.cr, text.c_str());
}

void Stroke(cairo_t* cr, double gray, double width) {
    cairo_set_source_rgb(cr, gray, gray, gray);
    cairo_set_line_width(cr, width);
    cairo_stroke(cr);
}

// Only adds to the path; nothing shows until a stroke, so many lines can share one colour and
// width.
void Line(cairo_t* cr, double x1, double y1, double x2, double y2) {
    cairo_move_to(cr, x1, y1);
    cairo_line_to(cr, x2, y2);
}

void Axes(const Canvas& c, const PlotLayout& p) {
    cairo_t* cr = c.cr;
    const double bottom = kPlotTop + kPlotHeight, right = p.left + p.width;
    for (const Tick& t : p.x_ticks) Line(cr, t.pixel, kPlotTop, t.pixel, bottom);
    for (const Tick& t : p.y_ticks) Line(cr, p.left, t.pixel, right, t.pixel);
    // Stroking also empties the path, which keeps the grid's light gray apart from the darker tick
    // marks and frame that follow.
    Stroke(cr, 0.89, 1);
    for (const Tick& t : p.x_ticks) Line(cr, t.pixel, bottom, t.pixel, bottom + 6);
    Line(cr, p.x_end.pixel, bottom, p.x_end.pixel, bottom + 6);
    for (const Tick& t : p.y_ticks) Line(cr, p.left - 6, t.pixel, p.left, t.pixel);
    cairo_rectangle(cr, p.left, kPlotTop, p.width, kPlotHeight);
    Stroke(cr, 0.2, 1);
    cairo_set_source_rgb(cr, 0.2, 0.2, 0.2);
    for (const Tick& t : p.x_ticks) Text(c, t.pixel, bottom + 22, t.label, Anchor::kMiddle, kLabelFont);
    Text(c, p.x_end.pixel, bottom + 22, p.x_end.label, Anchor::kEnd, kLabelFont, true);
    for (const Tick& t : p.y_ticks) Text(c, p.left - 10, t.pixel + 4, t.label, Anchor::kEnd, kLabelFont);
    Text(c, p.left + p.width / 2, kPageHeight - 16, p.x_label, Anchor::kMiddle, kTitleFont);
    cairo_save(cr);
    // The origin moves to the title's centre before the turn, so that the text, centred on 0, runs
    // upwards around the middle of the area.
    cairo_translate(cr, kValueTitleX, kPlotTop + kPlotHeight / 2);
    cairo_rotate(cr, -std::numbers::pi / 2);
    Text(c, 0, 0, p.y_label, Anchor::kMiddle, kTitleFont);
    cairo_restore(cr);
}

// One point per sample, or the lowest and highest of each pixel column
// when the samples outnumber the columns.
void Trace(cairo_t* cr, const PlotLayout& p, const std::vector<double>& s) {
    if (s.empty()) return;
    cairo_save(cr);
    cairo_rectangle(cr, p.left, kPlotTop, p.width, kPlotHeight);
    // The clip keeps the line's width and joins inside the area; the restore at the end lifts it
    // again for the trigger's label.
    cairo_clip(cr);
    const auto columns = static_cast<std::size_t>(p.width);
    cairo_move_to(cr, p.X(0), p.Y(s[0]));
    // Reduced columns cost two points each, so up to twice as many samples as columns are drawn
    // one by one: 1692 for a width of 846.
    if (s.size() <= 2 * columns) {
        for (std::size_t i = 1; i < s.size(); ++i) cairo_line_to(cr, p.X(i), p.Y(s[i]));
    } else {
        for (std::size_t c = 0; c < columns; ++c) {
            // Integer division splits the samples without gaps or overlap, and the last range ends
            // at s.size(). With 2000 samples in 846 columns, the first ranges are 0 to 2 and 2 to
            // 4, ends excluded. The range must not be empty, as both iterators are dereferenced.
            const std::size_t from = c * s.size() / columns, to = std::max(from + 1, (c + 1) * s.size() / columns);
            const auto [lo, hi] = std::minmax_element(s.begin() + static_cast<std::ptrdiff_t>(from),
                                                      s.begin() + static_cast<std::ptrdiff_t>(to));
            // Low comes before high whichever came first in time; the column's full height is
            // kept, so a spike of one sample still shows.
            cairo_line_to(cr, p.X(from), p.Y(*lo));
            cairo_line_to(cr, p.X(to - 1), p.Y(*hi));
        }
    }
    cairo_set_source_rgb(cr, 0.12, 0.37, 0.75);
    cairo_set_line_width(cr, 1.2);
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_stroke(cr);
    cairo_restore(cr);
}

void TriggerMark(const Canvas& c, const PlotLayout& p) {
    if (!p.has_trigger) return;
    cairo_t* cr = c.cr;
    const double dash[] = {5, 4};
    // Saved so that the dashes don't carry over to later strokes.
    cairo_save(cr);
    cairo_set_dash(cr, dash, 2, 0);
    Line(cr, p.trigger.pixel, kPlotTop, p.trigger.pixel, kPlotTop + kPlotHeight);
    cairo_set_source_rgb(cr, 0.8, 0.15, 0.15);
    cairo_set_line_width(cr, 1.2);
    cairo_stroke(cr);
    cairo_restore(cr);
    cairo_set_source_rgb(cr, 0.8, 0.15, 0.15);
    // Past 70% of the width the label goes left of the line, to keep it from running off the right
    // edge. With left 84 and width 846 the change comes at about 676.
    const bool rightHalf = p.trigger.pixel > p.left + p.width * 0.7;
    Text(c, p.trigger.pixel + (rightHalf ? -5 : 5), kPlotTop + 16, p.trigger.label,
         rightHalf ? Anchor::kEnd : Anchor::kStart, 12);
}

// Later layers cover earlier ones: white page, titles, axes, trace, then the trigger. The page is
// painted first because a new RGB24 image starts out black.
void Draw(const Canvas& c, const PlotLayout& p, const std::vector<double>& values) {
    cairo_t* cr = c.cr;
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_set_source_rgb(cr, 0, 0, 0);
    Text(c, kPageWidth / 2, 32, p.title, Anchor::kMiddle, 19, true);
    cairo_set_source_rgb(cr, 0.33, 0.33, 0.33);
    Text(c, kPageWidth / 2, 54, p.subtitle, Anchor::kMiddle, 13);
    Axes(c, p);
    Trace(cr, p, values);
    TriggerMark(c, p);
}

// The value labels measured in the font they are drawn in.
TextWidth WidthOn(cairo_t* cr) {
    // Holds the bare context, so it must not be called after that is destroyed. It changes the
    // context's font, which is harmless because Text sets its own each time.
    return [cr](const std::string& text, double size) {
        Font(cr, size, false);
        cairo_text_extents_t extents;
        cairo_text_extents(cr, text.c_str(), &extents);
        return extents.x_advance;
    };
}

}  // namespace

bool PlotFormatFor(const std::string& path, PlotFormat* format) {
    const std::size_t dot = path.rfind('.');
    // A slash after the last dot means the dot belongs to a folder, as in "out.d/plot", which has
    // no extension.
    if (dot == std::string::npos || path.find('/', dot) != std::string::npos) return false;
    const std::string extension = path.substr(dot + 1);
    const std::pair<const char*, PlotFormat> known[] = {
        {"svg", PlotFormat::kSvg}, {"png", PlotFormat::kPng}, {"pdf", PlotFormat::kPdf}};
    for (const auto& [name, value] : known) {
        if (strcasecmp(extension.c_str(), name) == 0) {
            *format = value;
            return true;
        }
    }
    return false;
}

std::string RenderPlot(const PlotInput& input, PlotFormat format, std::string* error, std::vector<DrawnText>* texts) {
    std::string out;
    cairo_status_t status = CAIRO_STATUS_SUCCESS;
    {
        CairoSurface surface = MakeSurface(format, &out);
        {
            CairoContext cr(cairo_create(surface.get()), cairo_destroy);
            if (texts) texts->clear();
            Draw(Canvas{cr.get(), texts}, LayOut(input, WidthOn(cr.get())), PlottedValues(input));
            // A cairo context keeps its first error and ignores drawing after it, so one check
            // here covers everything drawn.
            status = cairo_status(cr.get());
        }
        if (status == CAIRO_STATUS_SUCCESS && format == PlotFormat::kPng) {
            status = cairo_surface_write_to_png_stream(surface.get(), Append, &out);
        }
        // Finishing makes SVG and PDF write what remains into `out`, so the surface's status is
        // read only afterwards.
        cairo_surface_finish(surface.get());
        if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(surface.get());
    }
    // A plot is drawn once a command: give back the font caches, which would
    // otherwise live until the process ends (and show up in leak checks).
    cairo_debug_reset_static_data();
    // Follows cairo's reset, since cairo's cached fonts hold fontconfig objects. The context and
    // surface are already gone with the block above, as the reset needs.
    FcFini();
    if (status != CAIRO_STATUS_SUCCESS) {
        *error = cairo_status_to_string(status);
        // Drops whatever part of the file had reached `out`.
        return {};
    }
    return out;
}

}  // namespace halvik_cli
