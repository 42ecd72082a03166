/*
 * Tabulates products of 8-bit samples and volume.
 */
#include "paint.h"

#include <cstdint>

#include "state.h"

void S_PaintChannels(int) {}

void S_BuildScaleTable() {
    if (s_volume->value > 2.0f) {
        s_import.Cvar_Set("s_volume", "2");
    } else if (s_volume->value < 0.0f) {
        s_import.Cvar_Set("s_volume", "0");
    }
    s_volume->modified = 0;

    for (int r = 0; r < SCALE_TABLE_ROWS; r++) {
        const int scale = static_cast<int>(static_cast<float>(r) * 8.0f * 256.0f * s_volume->value);
        for (int j = 0; j < SCALE_TABLE_COLUMNS; j++) {
            // The column is the sample's raw byte read as signed: column 255 means -1, so row 1 at
            // volume 0.5 holds -1024.
            scale_table[r][j] = static_cast<int8_t>(static_cast<uint8_t>(j)) * scale;
        }
    }
}
