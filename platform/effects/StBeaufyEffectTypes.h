#pragma once

// Keys of the beauty filter's effects. The values are the numbers saved in scenes and
// sent by the camera settings, so they never change.
enum StBeaufyEffectTypes : int {
    // base beauty
    ST_BEAUTIFY_WHITEN_STRENGTH = 101,      // mode = style, path = optional material zip
    ST_BEAUTIFY_REDDEN_STRENGTH = 102,
    ST_BEAUTIFY_SMOOTH_STRENGTH = 103,      // mode = style
    // face shape: stored and reported, not drawn (no face tracking here)
    ST_BEAUTIFY_ENLARGE_EYE_RATIO = 201,
    ST_BEAUTIFY_SHRINK_FACE_RATIO = 202,
    ST_BEAUTIFY_SHRINK_JAW_RATIO = 203,
    ST_BEAUTIFY_NARROW_FACE_STRENGTH = 204,
    ST_BEAUTIFY_ROUND_EYE_RATIO = 205,
    // tone adjustment
    ST_BEAUTIFY_CONTRAST_STRENGTH = 601,
    ST_BEAUTIFY_SATURATION_STRENGTH = 602,
    ST_BEAUTIFY_SHARPEN_STRENGTH = 603,
    ST_BEAUTIFY_CLEAR_STRENGTH = 604,       // definition
    ST_BEAUTIFY_TONE_STRENGTH = 607,        // colour tone
    ST_BEAUTIFY_TEMPERATURE_STRENGTH = 608, // colour temperature
};
