// The plot painted through the SVG canvas: well-formed SVG whose trace peaks
// where the tone is, and whose frame is the painter's.
#include "plot/svg_canvas.h"

#include <gtest/gtest.h>
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <cmath>
#include <memory>
#include <sstream>

#include "plot/plot.h"

namespace {

std::vector<std::string> Attributes(xmlDocPtr doc, const char* xpath) {
    std::vector<std::string> texts;
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathRegisterNs(context, reinterpret_cast<const xmlChar*>("s"),
                       reinterpret_cast<const xmlChar*>("http://www.w3.org/2000/svg"));
    xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(xpath), context);
    if (found != nullptr && found->nodesetval != nullptr) {
        for (int i = 0; i < found->nodesetval->nodeNr; ++i) {
            xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[i]);
            texts.emplace_back(reinterpret_cast<const char*>(text));
            xmlFree(text);
        }
    }
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    return texts;
}

// A spectrum at -120 dB with one entry at 0 dB: the red path's highest point
// is at that entry's x and that level's y; the frame is the painter's rectangle.
TEST(SvgCanvas, TracePeaksAtTheTonesEntryAndLevel) {
    auto state = std::make_unique<MeasurementState>();
    state->sampleRate = 6000;
    state->sampleCount = 1024;
    for (int k = 0; k <= 512; ++k) state->spectrum[k] = -120.0;
    state->spectrum[171] = 0.0;
    state->thdEnabled = 0;
    PlotArea area;
    area.traceReady = true;
    const PlotRect client{0, 0, 640, 465};
    CSvgCanvas canvas(0, 150, 640, 315);
    PaintPlot(canvas, client, *state, area, nullptr);
    const std::string svg = canvas.Svg();
    xmlDocPtr doc = xmlReadMemory(svg.data(), static_cast<int>(svg.size()), nullptr, nullptr, XML_PARSE_NONET);
    ASSERT_NE(doc, nullptr) << svg.substr(0, 400);
    const PlotRect frame = PlotFrameFor(client);
    EXPECT_EQ(Attributes(doc, "/s:svg/s:g/s:rect[1]/@x"), std::vector<std::string>{std::to_string(frame.left)});
    EXPECT_EQ(Attributes(doc, "/s:svg/s:g/s:rect[1]/@width"),
              std::vector<std::string>{std::to_string(frame.Width() - 1)});
    const std::vector<std::string> traces = Attributes(doc, "//s:path[@stroke='rgb(255,0,0)']/@d");
    ASSERT_EQ(traces.size(), 1u);
    std::istringstream d(traces[0]);
    int bestX = 0, bestY = 1 << 30;
    for (std::string word; d >> word;) {
        if (word[0] != 'M' && word[0] != 'L') continue;
        const int x = std::stoi(word.substr(1));
        int y = 0;
        d >> y;
        if (y < bestY) {
            bestY = y;
            bestX = x;
        }
    }
    PlotRect traced = frame;
    traced.left += 1;  // as the painter draws the trace
    EXPECT_EQ(bestX, EntryToX(traced, 171, 512));
    EXPECT_EQ(bestY, LevelToY(traced, 0.0));
    EXPECT_FALSE(Attributes(doc, "//s:text[.='0Hz']").empty());
    xmlFreeDoc(doc);
}

}  // namespace
