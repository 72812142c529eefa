#!/usr/bin/env python3
"""Draws every picture of the program's "images" folder.

    make_images.py <out dir> [--svg-only]

Each picture is described below as SVG, written to <out dir>/svg and rendered by
rsvg-convert to <name>.png at its logical size and to <name>@2x.png at twice that.
A name ending in "#4" is a strip of four equal frames side by side: normal, hover,
pressed, disabled; the frames differ only in the colour the icon is drawn with.
"""
import os
import shutil
import struct
import subprocess
import sys

WHITE = "#FFFFFF"
ACCENT = "#FF2958"
ACCENT_LIGHT = "#FD6B6B"
# Frame colours of a strip: the icon's stroke colour and its opacity.
FRAMES = [(WHITE, 0.7), (WHITE, 1.0), (WHITE, 0.5), (WHITE, 0.25)]
ACCENT_FRAMES = [(ACCENT, 1.0), (ACCENT_LIGHT, 1.0), (ACCENT, 0.6), (WHITE, 0.25)]


def stroke(d, width=1.6):
    return ('<path d="%s" fill="none" stroke="{c}" stroke-opacity="{o}" stroke-width="%s" '
            'stroke-linecap="round" stroke-linejoin="round"/>' % (d, width))


def fill(d):
    return '<path d="%s" fill="{c}" fill-opacity="{o}"/>' % d


def dots(points, r=1.5):
    return "".join('<circle cx="%s" cy="%s" r="%s" fill="{c}" fill-opacity="{o}"/>' % (x, y, r)
                   for x, y in points)


# Icons drawn in a 20 x 20 box; strips scale them into their frame size.
ICONS = {
    "close": stroke("M5.5 5.5 L14.5 14.5 M14.5 5.5 L5.5 14.5"),
    "minimize": stroke("M4.5 10 H15.5"),
    "maximize": stroke("M5 5 H15 V15 H5 Z"),
    "restore": stroke("M4.5 7.5 H12.5 V15.5 H4.5 Z M7.5 7.5 V4.5 H15.5 V12.5 H12.5"),
    "arrow_down": stroke("M5.5 8 L10 12.5 L14.5 8"),
    "arrow_up": stroke("M5.5 12 L10 7.5 L14.5 12"),
    "refresh": stroke("M15.5 10 A5.5 5.5 0 1 1 13.6 5.9 M14.2 3.2 V6.4 H11"),
    "beauty_reset": stroke("M4.5 10 A5.5 5.5 0 1 0 6.4 5.9 M5.8 3.2 V6.4 H9"),
    "more": dots([(5, 10), (10, 10), (15, 10)]),
    "scene_more": dots([(10, 5), (10, 10), (10, 15)], 1.4),
    "feedback": stroke("M4 5 H16 V13 H9 L6 15.5 V13 H4 Z M7 8 H13 M7 10.5 H11", 1.4),
    "network": fill("M4 13 h2.4 v3 h-2.4 z M8.8 10 h2.4 v6 h-2.4 z M13.6 6 h2.4 v10 h-2.4 z"),
    "live_settings": stroke("M4 6 H16 M4 10 H16 M4 14 H16", 1.4)
                     + dots([(7, 6), (13, 10), (9, 14)], 1.8),
    "modify_title": stroke("M5 15 L5.6 12 L12.8 4.8 L15.2 7.2 L8 14.4 Z M11.2 6.4 L13.6 8.8", 1.4),
    "h5_back": stroke("M12.5 4.5 L7 10 L12.5 15.5"),
    "input_audio": stroke("M8 4.5 a2 2 0 0 1 4 0 V10 a2 2 0 0 1 -4 0 Z M5.5 9.5 a4.5 4.5 0 0 0 9 0 "
                          "M10 14 V16.5", 1.4),
    "input_audio_mute": stroke("M8 4.5 a2 2 0 0 1 4 0 V10 a2 2 0 0 1 -4 0 Z M5.5 9.5 a4.5 4.5 0 0 0 9 0 "
                               "M10 14 V16.5 M4 4 L16 16", 1.4),
    "output_audio": stroke("M4 8 H7 L11 4.5 V15.5 L7 12 H4 Z M13.5 7.5 a3.5 3.5 0 0 1 0 5", 1.4),
    "output_audio_mute": stroke("M4 8 H7 L11 4.5 V15.5 L7 12 H4 Z M13 8 L17 12 M17 8 L13 12", 1.4),
    "volume": stroke("M4 8 H7 L11 4.5 V15.5 L7 12 H4 Z M13.5 7.5 a3.5 3.5 0 0 1 0 5 "
                     "M15 5 a6.5 6.5 0 0 1 0 10", 1.4),
    "scene_visible": stroke("M2.5 10 C5 5.5 15 5.5 17.5 10 C15 14.5 5 14.5 2.5 10 Z", 1.4)
                     + dots([(10, 10)], 2.2),
    "scene_invisible": stroke("M2.5 10 C5 5.5 15 5.5 17.5 10 C15 14.5 5 14.5 2.5 10 Z M4 16 L16 4", 1.4),
    "scene_locked": stroke("M5.5 9 H14.5 V16 H5.5 Z M7.5 9 V6.5 a2.5 2.5 0 0 1 5 0 V9", 1.4),
    "scene_unlocked": stroke("M5.5 9 H14.5 V16 H5.5 Z M7.5 9 V6.5 a2.5 2.5 0 0 1 5 0", 1.4),
    "add_scene": stroke("M4 4 H16 V16 H4 Z M10 7 V13 M7 10 H13", 1.4),
    "add_scene_lb": stroke("M10 5 V15 M5 10 H15"),
    "add_camera": stroke("M3 6.5 H12.5 V13.5 H3 Z M12.5 8.8 L17 6.5 V13.5 L12.5 11.2", 1.0),
    "add_window": stroke("M3 4.5 H17 V15.5 H3 Z M3 7.5 H17", 1.0) + dots([(5, 6), (6.8, 6)], 0.5),
    "add_image": stroke("M3 4.5 H17 V15.5 H3 Z M3.5 14 L8 9.5 L11 12.5 L13 10.5 L16.5 14", 1.0)
                 + dots([(13.5, 7.5)], 1.2),
    "director_checked": '<circle cx="10" cy="10" r="6" fill="none" stroke="{c}" stroke-opacity="{o}" '
                        'stroke-width="1.4"/>' + dots([(10, 10)], 3.2),
    "director_unchecked": '<circle cx="10" cy="10" r="6" fill="none" stroke="{c}" stroke-opacity="{o}" '
                          'stroke-width="1.4"/>',
    "tool_hongbao": stroke("M5 3.5 H15 V16.5 H5 Z M5 7 Q10 10 15 7", 1.2) + dots([(10, 9)], 1.3),
    "tool_toupiao": stroke("M4 16 H16 M6 16 V10 M10 16 V5 M14 16 V8", 1.6),
    "tool_liwu": stroke("M4 8 H16 V10.5 H4 Z M5 10.5 V16 H15 V10.5 M10 8 V16 "
                        "M10 8 C8 4 5.5 5.5 7 8 M10 8 C12 4 14.5 5.5 13 8", 1.2),
    "tool_fenxiang": stroke("M10 13 V4 M6.5 7.5 L10 4 L13.5 7.5 M5 10 V16 H15 V10", 1.3),
    "tool_shangpin": stroke("M4.5 7 H15.5 L14.5 16 H5.5 Z M7.5 9 V6 a2.5 2.5 0 0 1 5 0 V9", 1.3),
    "tool_gonggao": stroke("M4 8 H7 L14 4.5 V15.5 L7 12 H4 Z M7 12 L8.5 16", 1.3),
    # plain pictures
    "chevron_right": stroke("M8 5.5 L12.5 10 L8 14.5"),
    "tick": stroke("M5 10.5 L8.5 14 L15 6.5", 1.8),
    "camera_small": stroke("M3 6.5 H12.5 V13.5 H3 Z M12.5 8.8 L17 6.5 V13.5 L12.5 11.2", 1.3),
    "window_small": stroke("M3 4.5 H17 V15.5 H3 Z M3 7.5 H17", 1.3),
    "image_small": stroke("M3 4.5 H17 V15.5 H3 Z M3.5 14 L8 9.5 L11 12.5 L13 10.5 L16.5 14", 1.3),
    "arrow_right": stroke("M3 10 H16 M11.5 5.5 L16 10 L11.5 14.5", 1.8),
    "flame": fill("M10 2.5 C12 6 15.5 8 15.5 12 A5.5 5.5 0 0 1 4.5 12 C4.5 9 6.5 7.5 7.5 5.5 "
                  "C8 8 9 9 10 9.5 C10.5 7 10 4.5 10 2.5 Z"),
    "heart": fill("M10 16.5 C4 12.5 2.5 10 2.5 7.5 A3.7 3.7 0 0 1 10 5.8 A3.7 3.7 0 0 1 17.5 7.5 "
                  "C17.5 10 16 12.5 10 16.5 Z"),
}

# (file name, logical width, logical height of one frame, icon, frames)
STRIPS = [
    ("close#4", 20, 20, "close", FRAMES),
    ("minimize#4", 20, 20, "minimize", FRAMES),
    ("maximize#4", 20, 20, "maximize", FRAMES),
    ("restore#4", 20, 20, "restore", FRAMES),
    ("arrow_down#4", 20, 20, "arrow_down", FRAMES),
    ("arrow_up#4", 20, 20, "arrow_up", FRAMES),
    ("refresh#4", 20, 20, "refresh", FRAMES),
    ("refresh2#4", 36, 36, "refresh", FRAMES),
    ("beauty_reset#4", 20, 20, "beauty_reset", FRAMES),
    ("more#4", 20, 20, "more", FRAMES),
    ("scene_more#4", 20, 20, "scene_more", FRAMES),
    ("feedback#4", 20, 20, "feedback", FRAMES),
    ("network#4", 20, 20, "network", FRAMES),
    ("live_settings#4", 20, 20, "live_settings", FRAMES),
    ("modify_title#4", 20, 20, "modify_title", FRAMES),
    ("h5_back#4", 20, 20, "h5_back", FRAMES),
    ("input_audio#4", 20, 20, "input_audio", FRAMES),
    ("input_audio_mute#4", 20, 20, "input_audio_mute", FRAMES),
    ("output_audio#4", 20, 20, "output_audio", FRAMES),
    ("output_audio_mute#4", 20, 20, "output_audio_mute", FRAMES),
    ("volume#4", 20, 20, "volume", FRAMES),
    ("scene_visible#4", 20, 20, "scene_visible", FRAMES),
    ("scene_invisible#4", 20, 20, "scene_invisible", FRAMES),
    ("scene_locked#4", 20, 20, "scene_locked", FRAMES),
    ("scene_unlocked#4", 20, 20, "scene_unlocked", FRAMES),
    ("add_scene#4", 20, 20, "add_scene", FRAMES),
    ("add_scene_lb#4", 20, 20, "add_scene_lb", FRAMES),
    ("add_camera#4", 40, 40, "add_camera", FRAMES),
    ("add_window#4", 40, 40, "add_window", FRAMES),
    ("add_image#4", 40, 40, "add_image", FRAMES),
    ("director_checked#4", 20, 20, "director_checked", ACCENT_FRAMES),
    ("director_unchecked#4", 20, 20, "director_unchecked", FRAMES),
    ("tool_hongbao#4", 28, 28, "tool_hongbao", FRAMES),
    ("tool_toupiao#4", 28, 28, "tool_toupiao", FRAMES),
    ("tool_liwu#4", 28, 28, "tool_liwu", FRAMES),
    ("tool_fenxiang#4", 28, 28, "tool_fenxiang", FRAMES),
    ("tool_shangpin#4", 28, 28, "tool_shangpin", FRAMES),
    ("tool_gonggao#4", 28, 28, "tool_gonggao", FRAMES),
]


def icon(name, colour, opacity, w=20, h=20):
    body = ICONS[name].replace("{c}", colour).replace("{o}", str(opacity))
    return '<g transform="scale(%s %s)">%s</g>' % (w / 20.0, h / 20.0, body)


def svg(w, h, body, defs=""):
    return ('<svg xmlns="http://www.w3.org/2000/svg" width="%d" height="%d" viewBox="0 0 %d %d">'
            '<defs>%s</defs>%s</svg>\n' % (w, h, w, h, defs, body))


def strip(w, h, name, frames):
    body = "".join('<g transform="translate(%d 0)">%s</g>' % (i * w, icon(name, c, o, w, h))
                   for i, (c, o) in enumerate(frames))
    return svg(4 * w, h, body)


GRADIENT = ('<linearGradient id="accent" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#FD6B6B"/><stop offset="1" stop-color="#FF2958"/>'
            '</linearGradient>')


def checkbox(checked, hover):
    if checked:
        body = ('<rect x="0.5" y="0.5" width="13" height="13" rx="3" fill="url(#accent)" %s/>'
                % ('fill-opacity="0.85"' if hover else ""))
        body += icon("tick", WHITE, 1.0, 14, 14)
    else:
        body = ('<rect x="1" y="1" width="12" height="12" rx="3" fill="none" stroke="#FFFFFF" '
                'stroke-opacity="%s" stroke-width="1.2"/>' % (1.0 if hover else 0.5))
    return svg(14, 14, body, GRADIENT)


def switch(on):
    track = ('<rect x="1" y="3" width="26" height="14" rx="7" fill="%s" fill-opacity="%s"/>'
             % (("url(#accent)", 1.0) if on else ("#FFFFFF", 0.2)))
    knob = '<circle cx="%s" cy="10" r="5.5" fill="#FFFFFF"/>' % (20 if on else 8)
    return svg(28, 20, track + knob, GRADIENT)


def shadow(alternate):
    # The dialog covers the middle of the picture; only the soft edge outside it
    # shows. Margins: 13 left and right, 5 top, 20 bottom (the light falls from
    # above, so the shadow is deeper below the window).
    w, h = 13 + 40 + 13, 5 + 40 + 20
    opacity = 0.55 if alternate else 0.4
    defs = ('<filter id="blur" x="-50%%" y="-50%%" width="200%%" height="200%%">'
            '<feGaussianBlur stdDeviation="5"/></filter>'
            '<mask id="hole"><rect width="%d" height="%d" fill="white"/>'
            '<rect x="13" y="5" width="40" height="40" rx="8" fill="black"/></mask>' % (w, h))
    body = ('<g mask="url(#hole)"><rect x="13" y="9" width="40" height="40" rx="8" fill="#000000" '
            'fill-opacity="%s" filter="url(#blur)"/></g>' % opacity)
    return svg(w, h, body, defs)


def panel(w, h, extra="", radius=0):
    defs = ('<linearGradient id="bg" x1="0" y1="0" x2="1" y2="1">'
            '<stop offset="0" stop-color="#2A2A2E"/><stop offset="1" stop-color="#141416"/>'
            '</linearGradient>' + GRADIENT)
    return svg(w, h, '<rect width="%d" height="%d" rx="%d" fill="url(#bg)"/>%s'
               % (w, h, radius, extra), defs)


def logo_mark(x, y, size):
    # A quill: a leaf-shaped vane with its shaft, on the accent gradient.
    s = size / 20.0
    return ('<g transform="translate(%s %s) scale(%s)">'
            '<path d="M16.5 2 C9 3 4 8.5 4.5 16 C11 15 16 10 16.5 2 Z" fill="url(#accent)"/>'
            '<path d="M14 5 L3 18" stroke="#FFFFFF" stroke-width="1.2" stroke-linecap="round"/>'
            '</g>' % (x, y, s))


def wordmark(x, y, size):
    return ('<text x="%s" y="%s" font-family="DejaVu Sans" font-weight="bold" font-size="%s" '
            'fill="#FFFFFF">Quillon</text>' % (x, y, size))


def card(w, h, caption_icon):
    body = ('<rect x="0.5" y="0.5" width="%d" height="%d" rx="6" fill="#1E1E22" stroke="#FFFFFF" '
            'stroke-opacity="0.12"/>' % (w - 1, h - 1))
    body += '<g transform="translate(%d %d)">%s</g>' % (w / 2 - 20, h / 2 - 20,
                                                        icon(caption_icon, WHITE, 0.6, 40, 40))
    return panel(w, h, body, 6)


def guide(w, h, rows):
    body = ""
    for i in range(rows):
        y = 24 + i * 56
        body += ('<rect x="16" y="%d" width="%d" height="40" rx="6" fill="#FFFFFF" fill-opacity="0.08"/>'
                 '<circle cx="36" cy="%d" r="10" fill="url(#accent)"/>'
                 '<rect x="56" y="%d" width="%d" height="6" rx="3" fill="#FFFFFF" fill-opacity="0.5"/>'
                 '<rect x="56" y="%d" width="%d" height="6" rx="3" fill="#FFFFFF" fill-opacity="0.25"/>'
                 % (y, w - 32, y + 20, y + 11, w - 90, y + 23, w - 120))
    return panel(w, h, body, 8)


def signal_picture(lit, colour, crossed=False):
    # The network test's status: a dot under three arcs, the first `lit` of them in
    # colour and the rest dim; a cross where no network answered.
    size = 84
    cx, cy = 42, 60
    body = '<circle cx="%d" cy="%d" r="5" fill="%s"/>' % (cx, cy, colour if lit or not crossed else WHITE)
    for i, r in enumerate((14, 26, 38)):
        on = i < lit
        body += ('<path d="M %s %s A %d %d 0 0 1 %s %s" fill="none" stroke="%s" stroke-opacity="%s" '
                 'stroke-width="6" stroke-linecap="round"/>'
                 % (cx - r * 0.7071, cy - r * 0.7071, r, r, cx + r * 0.7071, cy - r * 0.7071,
                    colour if on else WHITE, 1.0 if on else 0.16))
    if crossed:
        body += ('<path d="M 60 62 L 72 74 M 72 62 L 60 74" stroke="%s" stroke-width="4" '
                 'stroke-linecap="round"/>' % ACCENT)
    return svg(size, size, body)


def pictures():
    yield from ((n, w * 4, h, strip(w, h, icon_name, frames)) for n, w, h, icon_name, frames in STRIPS)
    yield "checkbox_checked", 14, 14, checkbox(True, False)
    yield "checkbox_checked_hover", 14, 14, checkbox(True, True)
    yield "checkbox_unchecked_normal", 14, 14, checkbox(False, False)
    yield "checkbox_unchecked_hover", 14, 14, checkbox(False, True)
    yield "checkbox_license_checked", 14, 14, checkbox(True, False)
    yield "checkbox_preview_checked", 28, 20, switch(True)
    yield "checkbox_preview_unchecked", 28, 20, switch(False)
    yield "combo_arrow_down_normal", 20, 20, svg(20, 20, icon("arrow_down", WHITE, 0.7))
    yield "combo_arrow_down_hover", 20, 20, svg(20, 20, icon("arrow_down", WHITE, 1.0))
    yield "combo_arrow_up", 20, 20, svg(20, 20, icon("arrow_up", WHITE, 1.0))
    yield "combo_checked", 20, 20, svg(20, 20, icon("tick", ACCENT, 1.0))
    yield "menu_arrow_normal", 20, 20, svg(20, 20, icon("chevron_right", WHITE, 0.7))
    yield "menu_arrow_hover", 20, 20, svg(20, 20, icon("chevron_right", WHITE, 1.0))
    yield "tabbar_selectedline", 24, 3, svg(24, 3, '<rect width="24" height="3" rx="1.5" '
                                                   'fill="url(#accent)"/>', GRADIENT)
    yield "shadow", 66, 65, shadow(False)
    yield "shadow_r", 66, 65, shadow(True)
    for kind, small in (("camera", "camera_small"), ("window", "window_small"), ("image", "image_small")):
        yield "scene_%s_normal" % kind, 20, 20, svg(20, 20, icon(small, WHITE, 0.5))
        yield "scene_%s_hover" % kind, 20, 20, svg(20, 20, icon(small, WHITE, 1.0))
    yield "director_arrow", 26, 25, svg(26, 25, icon("arrow_right", WHITE, 0.7, 26, 25))
    yield "pic_hot", 16, 16, svg(16, 16, icon("flame", ACCENT, 1.0, 16, 16))
    yield "pic_like", 16, 16, svg(16, 16, icon("heart", ACCENT, 1.0, 16, 16))
    yield "pic_liveorder", 34, 20, svg(34, 20, '<rect width="34" height="20" rx="4" fill="url(#accent)"/>'
                                       '<g transform="translate(7 0)">%s</g>'
                                       % icon("tick", WHITE, 1.0), GRADIENT)
    yield "submit_failed", 202, 69, svg(202, 69, '<rect width="202" height="69" rx="8" fill="#121212" '
                                        'fill-opacity="0.8"/><g transform="translate(81 14.5)">%s</g>'
                                        % icon("close", ACCENT, 1.0, 40, 40))
    yield "tips_bg", 116, 71, svg(116, 71, '<path d="M8 0.5 H108 a7.5 7.5 0 0 1 7.5 7.5 V50 a7.5 7.5 0 0 '
                                  '1 -7.5 7.5 H66 L58 66 L50 57.5 H8 a7.5 7.5 0 0 1 -7.5 -7.5 V8 a7.5 '
                                  '7.5 0 0 1 7.5 -7.5 Z" fill="#1A1A1A" stroke="#5A5A5A"/>')
    yield "avatar", 48, 48, svg(48, 48, '<circle cx="24" cy="24" r="24" fill="#3A3A40"/>'
                                '<circle cx="24" cy="19" r="8" fill="#8A8A92"/>'
                                '<path d="M9 40 C12 30 36 30 39 40 A24 24 0 0 1 9 40 Z" fill="#8A8A92"/>')
    yield "cover", 192, 108, card(192, 108, "image_small")
    yield "director_p1", 200, 120, card(200, 120, "image_small")
    yield "director_p2", 200, 120, card(200, 120, "camera_small")
    yield "tool_guide_p1", 216, 383, guide(216, 383, 6)
    yield "tool_guide_p2", 216, 383, guide(216, 383, 4)
    yield "title_logo", 138, 17, svg(138, 17, logo_mark(0, 0, 17) + wordmark(22, 14.5, 15), GRADIENT)
    yield "titlebar", 200, 48, svg(200, 48, '<rect width="200" height="48" fill="#1C1C1E"/>'
                                   '<rect y="47" width="200" height="1" fill="#FFFFFF" fill-opacity="0.06"/>')
    # One column of edge, then the 1161 columns the main window draws at its right.
    yield "mainbg", 1162, 734, panel(1162, 734, '<circle cx="1000" cy="120" r="260" fill="#FF2958" '
                                     'fill-opacity="0.05"/>')
    # The splash writes its start-up line at x 28 on the baseline 322: the picture keeps
    # a band below the wordmark for it. Square corners: without a compositor the
    # corners a radius leaves out would show the window's own background.
    # Waiting for the measurement: the arcs light up one after the other.
    for frame in range(4):
        yield "network_t%d" % frame, 84, 84, signal_picture(frame, WHITE)
    # The measured level: none, poor, fair, good.
    yield "network_l0", 84, 84, signal_picture(0, WHITE, True)
    yield "network_l1", 84, 84, signal_picture(1, ACCENT)
    yield "network_l2", 84, 84, signal_picture(2, "#FFB020")
    yield "network_l3", 84, 84, signal_picture(3, "#3CCB7F")
    yield "splash", 480, 360, panel(480, 360, logo_mark(190, 80, 100) + wordmark(176, 230, 32)
                                    + '<rect y="290" width="480" height="70" fill="#FFFFFF" '
                                      'fill-opacity="0.04"/>'
                                    + '<rect y="290" width="480" height="1" fill="#FFFFFF" '
                                      'fill-opacity="0.08"/>')


def render(svg_path, png_path, w, h):
    subprocess.run(["rsvg-convert", "-w", str(w), "-h", str(h), "-o", png_path, svg_path], check=True)


def write_ico(png_path, ico_path, size):
    # An icon file whose one image is a PNG (allowed since the format's 2007 revision).
    data = open(png_path, "rb").read()
    entry = struct.pack("<BBBBHHII", size % 256, size % 256, 0, 0, 1, 32, len(data), 6 + 16)
    with open(ico_path, "wb") as f:
        f.write(struct.pack("<HHH", 0, 1, 1) + entry + data)


def main():
    out = sys.argv[1]
    svg_only = "--svg-only" in sys.argv
    svg_dir = os.path.join(out, "svg")
    os.makedirs(svg_dir, exist_ok=True)
    for name, w, h, text in pictures():
        svg_path = os.path.join(svg_dir, name + ".svg")
        with open(svg_path, "w") as f:
            f.write(text)
        if svg_only:
            continue
        render(svg_path, os.path.join(out, name + ".png"), w, h)
        render(svg_path, os.path.join(out, name + "@2x.png"), 2 * w, 2 * h)
    if svg_only:
        return
    logo = os.path.join(svg_dir, "logo.svg")
    with open(logo, "w") as f:
        f.write(svg(20, 20, '<rect width="20" height="20" rx="4" fill="#1A1A1A"/>'
                    + logo_mark(1, 1, 18), GRADIENT))
    render(logo, os.path.join(svg_dir, "logo256.png"), 256, 256)
    write_ico(os.path.join(svg_dir, "logo256.png"), os.path.join(out, "logo.ico"), 256)
    # The title-bar avatar is read as JPEG; ffmpeg is already part of the toolchain.
    ffmpeg = shutil.which("ffmpeg")
    if ffmpeg:
        subprocess.run([ffmpeg, "-loglevel", "error", "-y", "-i", os.path.join(out, "avatar@2x.png"),
                        "-vf", "scale=48:48", os.path.join(out, "avatar.jpg")], check=True)
    with open(os.path.join(out, ".stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
