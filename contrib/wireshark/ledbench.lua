-- ledbench.lua: reads the captures of ledbench, ledbench-cli and ledbench-board (pcapng,
-- LINKTYPE_USER0) in Wireshark and tshark.
--
--   wireshark -X lua_script:/usr/share/ledbench/wireshark/ledbench.lua capture.pcapng
--   tshark -X lua_script:/usr/share/ledbench/wireshark/ledbench.lua -r capture.pcapng
--
-- or copy it into the personal Lua plugins folder (~/.local/lib/wireshark/plugins/).
--
-- A packet's data is one byte of ours (bit 0 received, bit 1 taken as a download frame's
-- reply, bit 2 judged by a short silence), then the bytes that crossed the line. A packet of
-- that byte alone is a line event, named in its comment. The Info column says of each packet
-- what the traffic monitor's 含义 column says of its record, word for word: this file decodes
-- the protocol on its own, and the project's tests hold the two decoders to each other.

local ledbench = Proto("ledbench", "ledbench serial line")

local f = {
    record = ProtoField.uint8("ledbench.record", "Record byte", base.HEX),
    received = ProtoField.bool("ledbench.record.received", "Received", 8, nil, 0x01),
    download_reply = ProtoField.bool("ledbench.record.download_reply",
                                     "Taken as a download frame's reply", 8, nil, 0x02),
    short_silence = ProtoField.bool("ledbench.record.short_silence",
                                    "Judged by a short silence", 8, nil, 0x04),
    dir = ProtoField.string("ledbench.dir", "Direction"),
    event = ProtoField.string("ledbench.event", "Line event"),
    meaning = ProtoField.string("ledbench.meaning", "Meaning"),
    kind = ProtoField.string("ledbench.kind", "Kind"),
    code = ProtoField.uint8("ledbench.code", "Command code", base.HEX),
    crc_ok = ProtoField.bool("ledbench.crc_ok", "CRC (download frames: sum) correct"),
    line = ProtoField.uint8("ledbench.line", "Line"),
    text = ProtoField.string("ledbench.text", "Text"),
    block = ProtoField.uint8("ledbench.block", "Download block"),
    reply = ProtoField.uint8("ledbench.reply", "Download reply", base.HEX),
    error = ProtoField.string("ledbench.error", "What is wrong"),
}
ledbench.fields = {
    f.record, f.received, f.download_reply, f.short_silence, f.dir, f.event, f.meaning, f.kind,
    f.code, f.crc_ok, f.line, f.text, f.block, f.reply, f.error,
}

local malformed_expert = ProtoExpert.new("ledbench.malformed", "Malformed frame",
                                         expert.group.MALFORMED, expert.severity.ERROR)
ledbench.experts = { malformed_expert }

local packet_comment = Field.new("frame.comment")

local band, bor, bxor, rshift, lshift = bit32.band, bit32.bor, bit32.bxor, bit32.rshift,
                                        bit32.lshift

local RECEIVED, DOWNLOAD_REPLY, SHORT_SILENCE = 0x01, 0x02, 0x04
local INFO_MAX = 4095 -- bytes Wireshark keeps of an Info column

------------------------------------------------------------------------------------------
-- Code page 936, as the monitor decodes it (Qt's converter, which ICU backs). Wireshark's
-- GB18030 gives the same characters for every two-byte code but those below, which code page
-- 936 has as private-use characters; it also takes four-byte sequences, which code page 936
-- does not, so sequences are cut here and only whole two-byte codes go to Wireshark.

local CP936_PRIVATE = { -- first code, its character, how many follow one by one
    { 0xA2E3, 0xE76C, 1 }, { 0xA6D9, 0xE78D, 7 }, { 0xA6EC, 0xE794, 2 }, { 0xA6F3, 0xE796, 1 },
    { 0xA8BC, 0xE7C7, 1 }, { 0xA8BF, 0xE7C8, 1 }, { 0xA989, 0xE7E7, 13 }, { 0xFE50, 0xE815, 47 },
    { 0xFE80, 0xE844, 33 },
}
local REPLACEMENT = 0xFFFD

local function utf8(cp)
    if cp < 0x80 then
        return string.char(cp)
    elseif cp < 0x800 then
        return string.char(0xC0 + rshift(cp, 6), 0x80 + band(cp, 0x3F))
    elseif cp < 0x10000 then
        return string.char(0xE0 + rshift(cp, 12), 0x80 + band(rshift(cp, 6), 0x3F),
                           0x80 + band(cp, 0x3F))
    end
    return string.char(0xF0 + rshift(cp, 18), 0x80 + band(rshift(cp, 12), 0x3F),
                       0x80 + band(rshift(cp, 6), 0x3F), 0x80 + band(cp, 0x3F))
end

local function first_code_point(s)
    local c = s:byte(1)
    if not c then return REPLACEMENT end
    local cp, n
    if c < 0x80 then return c
    elseif c < 0xE0 then cp, n = band(c, 0x1F), 1
    elseif c < 0xF0 then cp, n = band(c, 0x0F), 2
    else cp, n = band(c, 0x07), 3 end
    for k = 1, n do cp = cp * 64 + band(s:byte(1 + k) or 0, 0x3F) end
    return cp
end

-- QChar::isPrint for every character code page 936 decodes to: not a control character,
-- not private use.
local function printable(cp)
    return not (cp < 0x20 or cp == 0x7F or (cp >= 0xE000 and cp <= 0xF8FF))
end

local function is_trail(t)
    return (t >= 0x40 and t <= 0x7E) or (t >= 0x80 and t <= 0xFE)
end

local pairs_table -- two-byte code -> character, made on first use

-- Every two-byte code through Wireshark's decoder at once, from one buffer of its own (a
-- buffer is a data source of the packet being dissected, so one is made, once).
local function make_pairs_table()
    local hex = {}
    local codes = {}
    for lead = 0x81, 0xFE do
        for trail = 0x40, 0xFE do
            if trail ~= 0x7F then
                codes[#codes + 1] = lead * 256 + trail
                hex[#hex + 1] = string.format("%02X%02X00", lead, trail)
            end
        end
    end
    local tvb = ByteArray.new(table.concat(hex)):tvb("code page 936")
    local t = {}
    for i, code in ipairs(codes) do
        t[code] = first_code_point(tvb:range((i - 1) * 3, 3):stringz(ENC_GB18030))
    end
    for _, run in ipairs(CP936_PRIVATE) do
        for k = 0, run[3] - 1 do
            t[run[1] + k] = run[2] + k -- no run crosses the gap at trail byte 7F
        end
    end
    return t
end

-- The characters of s as code points, as code page 936 decodes them: 80 is the euro sign, FF
-- a private-use character, a lead byte without a valid second byte U+FFFD (the byte after
-- it decoded on its own).
local function cp936(s)
    local out = {}
    local i, n = 1, #s
    while i <= n do
        local b = s:byte(i)
        if b < 0x80 then
            out[#out + 1] = b
            i = i + 1
        elseif b == 0x80 then
            out[#out + 1] = 0x20AC
            i = i + 1
        elseif b == 0xFF then
            out[#out + 1] = 0xF8F5
            i = i + 1
        else
            local t = s:byte(i + 1)
            if t and is_trail(t) then
                pairs_table = pairs_table or make_pairs_table()
                out[#out + 1] = pairs_table[b * 256 + t] or REPLACEMENT
                i = i + 2
            else
                out[#out + 1] = REPLACEMENT
                i = i + 1
            end
        end
    end
    return out
end

-- The characters as other bytes show them: what has no print is a '.'.
local function dotted(cps)
    local parts = {}
    for k, cp in ipairs(cps) do
        if not printable(cp) or cp == REPLACEMENT then cp = 0x2E end
        parts[k] = utf8(cp)
    end
    return table.concat(parts)
end

------------------------------------------------------------------------------------------
-- The words of frames, as the monitor has them.

local function hex_byte(v) return string.format("%02X", v) end

local function hex_value(v, digits) return string.format("%0" .. digits .. "X", v) end

local function spaced_hex(s, max)
    local n = #s
    local shown = (max and max >= 0) and math.min(n, max) or n
    local parts = {}
    for i = 1, shown do parts[i] = hex_byte(s:byte(i)) end
    local out = table.concat(parts, " ")
    if shown < n then out = out .. " ..." end
    return out
end

-- A text from the line, a control character in it as '.'; quoted, in quotes.
local function plain(cps)
    local parts = {}
    for k, cp in ipairs(cps) do
        if cp < 0x20 or cp == 0x7F then cp = 0x2E end
        parts[k] = utf8(cp)
    end
    return table.concat(parts)
end
local function quoted(cps) return '"' .. plain(cps) .. '"' end

local function describe_bytes(s)
    local shown = s:sub(1, 64)
    return spaced_hex(s, 64) .. '  "' .. dotted(cp936(shown)) .. '"'
end

local function colour_name(c)
    if c == 1 then return "red" elseif c == 2 then return "green" elseif c == 3 then return "yellow" end
    return "colour " .. hex_byte(c)
end

local TRANSITIONS = {
    "从右往左滚动模式", "下翻页(移动)", "下翻页(覆盖)", "下翻页(清除)", "下翻页(空白)",
    "上翻页(移动)", "上翻页(覆盖)", "上翻页(清除)", "上翻页(空白)", "左画刷(覆盖)",
    "左画刷(清除)", "右画刷(覆盖)", "右画刷(清除)", "开门式(覆盖)", "开门式(清除)",
    "关门式(覆盖)", "关门式(清除)", "页切换模式", "从右进入的页切换模式", "定屏模式",
}
local PHRASES = {
    "欢迎光临", "一路平安", "请等待人工确认", "余额不足", "此车已进场",
    "此车已出场", "此车无权限", "此车已过期", "此车黑名单", "车位已满",
}

local function is_leap(y) return (y % 4 == 0 and y % 100 ~= 0) or y % 400 == 0 end
local DAYS = { 31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31 }
local function valid_date(y, m, d)
    if m < 1 or m > 12 or d < 1 then return false end
    local days = DAYS[m]
    if m == 2 and is_leap(y) then days = 29 end
    return d <= days
end

-- A command frame's code and data: its text, what keeps a board from taking it, and what a
-- tree shows of it (line, text).
local function describe_command(code, d)
    local o = { text = "", problem = "" }
    local n = #d
    local function b(i) return d:byte(i + 1) end
    local function wrong_length(problem)
        if n > 0 then o.text = o.text .. " with data " .. spaced_hex(d, 32) end
        o.problem = problem
    end
    local function exactly(count)
        if n == count then return true end
        wrong_length(n .. " data bytes, expected " .. count)
        return false
    end
    local function at_least(count)
        if n >= count then return true end
        wrong_length(n .. " data bytes, expected at least " .. count)
        return false
    end
    local function line_ok(line)
        if line >= 1 and line <= 4 then return true end
        o.problem = "line " .. line .. " does not exist"
        return false
    end

    if code == 0x01 then
        o.text = "query version"
        exactly(0)
    elseif code == 0x07 then
        o.text = "query clock"
        exactly(0)
    elseif code == 0x10 then
        o.text = "set clock"
        if exactly(6) then
            o.text = string.format("set clock 20%02d-%02d-%02d %02d:%02d:%02d",
                                   b(0), b(1), b(2), b(3), b(4), b(5))
            if b(0) > 99 or not valid_date(2000 + b(0), b(1), b(2)) or b(3) > 23 or b(4) > 59
                or b(5) > 59 then
                o.problem = "not a valid date and time"
            end
        end
    elseif code == 0x12 then
        o.text = "light"
        if exactly(1) then
            if b(0) == 0x01 then
                o.text = "light green"
            elseif b(0) == 0x00 then
                o.text = "light red"
            else
                o.text = o.text .. " " .. hex_byte(b(0))
                o.problem = "neither 01 (green) nor 00 (red)"
            end
        end
    elseif code == 0x20 or code == 0x26 or code == 0x27 then
        local coloured = code ~= 0x20
        local name = (code == 0x26 and "temporary") or (code == 0x27 and "temporary, time-limited")
            or "temporary, no colour"
        o.text = name
        if at_least(coloured and 4 or 2) then
            local line = b(0)
            o.line = line
            local cps = cp936(d:sub(coloured and 5 or 3))
            o.cps = cps
            if coloured then
                o.text = name .. ": line " .. line .. ", " .. b(1) .. " s, " .. colour_name(b(2))
                    .. ", " .. quoted(cps)
            else
                o.text = name .. ": line " .. line .. ", " .. b(1) .. " s, " .. quoted(cps)
            end
            if line_ok(line) and coloured and b(3) ~= 0 then
                o.problem = "byte 4 is " .. hex_byte(b(3)) .. ", expected 00"
            end
        end
    elseif code == 0x21 then
        o.text = "cancel temporary messages"
        exactly(0)
    elseif code == 0x22 then
        local run = n >= 1
        for i = 1, n - 1 do
            if b(i) ~= b(i - 1) + 1 then
                run = false
                break
            end
        end
        if n == 0 then
            o.text = "voice: no codes"
        elseif run then
            o.text = n == 1 and ("voice: code " .. b(0))
                or ("voice: codes " .. b(0) .. " to " .. b(n - 1))
        else
            local phrase = b(n - 1)
            local cps = cp936(d:sub(1, n - 1))
            o.cps = cps
            o.text = "voice: plate " .. quoted(cps) .. ", phrase " .. phrase .. " "
                .. (PHRASES[phrase] or "(unknown)")
        end
    elseif code == 0x25 then
        o.text = "advertisement"
        if at_least(3) then
            local line, colour = b(0), b(1)
            o.line = line
            local bytes = d:sub(4)
            if #bytes == 0 then
                o.text = "cancel advertisement: line " .. line .. " (" .. colour_name(colour) .. ")"
            else
                o.cps = cp936(bytes)
                o.text = "advertisement: line " .. line .. ", " .. colour_name(colour) .. ", "
                    .. quoted(o.cps)
            end
            if line_ok(line) and b(2) ~= 0 then
                o.problem = "byte 3 is " .. hex_byte(b(2)) .. ", expected 00"
            end
        end
    elseif code == 0x51 or code == 0x52 then
        o.text = code == 0x51 and "advertisement transition" or "temporary transition"
        if exactly(2) then
            local line, mode = b(0), b(1)
            o.line = line
            local name = TRANSITIONS[mode + 1]
            o.text = o.text .. ": line " .. line .. ", 0x" .. hex_byte(mode) .. " "
                .. (name or "(unknown)")
            if line_ok(line) and not name then
                o.problem = "mode 0x" .. hex_byte(mode) .. " is above 0x13"
            end
        end
    elseif code == 0x59 then
        o.text = "download mode"
        if exactly(1) then
            if b(0) == 0x01 then
                o.text = "download mode on (line 115200 baud)"
            elseif b(0) == 0x00 then
                o.text = "download mode off (line 9600 baud)"
            else
                o.text = o.text .. " " .. hex_byte(b(0))
                o.problem = "neither 01 (enter) nor 00 (leave)"
            end
        end
    elseif code == 0xF0 then
        o.text = "volume"
        if exactly(1) then
            o.text = o.text .. " " .. b(0)
            if b(0) > 10 then o.problem = "above 10" end
        end
    elseif code == 0xF5 then
        o.text = "drive mode"
        if exactly(1) then
            if b(0) == 0x00 then
                o.text = o.text .. " constant current"
            elseif b(0) == 0x01 then
                o.text = o.text .. " constant voltage"
            else
                o.text = o.text .. " " .. hex_byte(b(0))
                o.problem = "neither 00 (constant current) nor 01 (constant voltage)"
            end
        end
    elseif code == 0xF6 then
        o.text = "clock display"
        if exactly(2) then
            o.line = b(0)
            o.text = o.text .. ": line " .. b(0) .. ", " .. colour_name(b(1))
            if b(0) > 4 then o.problem = "line " .. b(0) .. " does not exist" end
        end
    else
        o.text = "command " .. hex_byte(code)
        if n == 0 then
            o.text = o.text .. ", no data"
        else
            o.text = o.text .. ": " .. spaced_hex(d, 32)
            local cps = cp936(d)
            local ok = true
            for _, cp in ipairs(cps) do
                if not printable(cp) or cp == REPLACEMENT then
                    ok = false
                    break
                end
            end
            if ok then
                o.cps = cps
                o.text = o.text .. " " .. quoted(cps)
            end
        end
    end
    return o
end

local function le32(s, at)
    return s:byte(at + 1) + 256 * (s:byte(at + 2) + 256 * (s:byte(at + 3) + 256 * s:byte(at + 4)))
end

local function describe_download(cmd, body)
    if cmd == 0x90 and #body == 20 then
        local name = body:sub(9, 20)
        local nul = name:find("\0", 1, true)
        if nul then name = name:sub(1, nul - 1) end
        return "file header: " .. quoted(cp936(name)) .. ", " .. string.format("%d", le32(body, 0))
            .. " bytes, sum " .. hex_value(le32(body, 4), 8)
    end
    if cmd == 0x91 and #body >= 2 then
        return "block " .. body:byte(1) .. ": " .. body:byte(2) .. " bytes"
    end
    return "download command " .. hex_byte(cmd)
end

local function describe_reply(code)
    if code == 0 then return "reply 00: accepted" end
    return "reply " .. hex_byte(code) .. ": refused"
end

------------------------------------------------------------------------------------------
-- The frame decoder: the bytes of a record cut into command frames (AA 55 03 64 00 code
-- length data CRC AF), download frames (AA 55 LEN 11 22 33 44 CMD body SUM), malformed
-- frames named with what is wrong, and stray bytes, as the tool's decoder cuts them.

local START = "\170\85"
local COMMAND_START = "\170\85\3\100\0"
local TAG = { 0x11, 0x22, 0x33, 0x44 }
local COMMAND_CONST = { 0x03, 0x64, 0x00 }
local MAX_COMMAND_FRAME = 512
local NOISE_KEPT, MALFORMED_KEPT = 32, 600

-- CRC-16/MODBUS of what was added, the CRC field taken as 00 00 as the frame's CRC is.
local function crc_add(crc, byte)
    crc = bxor(crc, byte)
    for _ = 1, 8 do
        if band(crc, 1) ~= 0 then crc = bxor(rshift(crc, 1), 0xA001) else crc = rshift(crc, 1) end
    end
    return crc
end
local function crc_closed(crc) return crc_add(crc_add(crc, 0), 0) end

local function data_bytes(n)
    return n == 1 and "1 data byte" or (n .. " data bytes")
end

local function decode(s)
    local n = #s
    local out = {}
    local open
    local function at(i) return s:byte(i + 1) end

    local function close_open()
        if not open then return end
        local fr = open
        open = nil
        if fr.kind == "noise" then
            fr.error = fr.length == 1 and "1 stray byte that is no frame"
                or (fr.length .. " stray bytes that are no frame")
        end
        out[#out + 1] = fr
    end
    local function skip(p, count)
        if count <= 0 then return end
        if not open then open = { kind = "noise", offset = p, length = 0, raw = "" } end
        local keep = open.kind == "noise" and NOISE_KEPT or MALFORMED_KEPT
        local room = math.max(0, keep - #open.raw)
        open.raw = open.raw .. s:sub(p + 1, p + math.min(room, count))
        open.length = open.length + count
    end
    local function untrusted(p, kind, err)
        close_open()
        open = { kind = kind, offset = p, length = 2, raw = s:sub(p + 1, p + 2), error = err }
        return 2
    end
    local function take(p, count, kind, err, code, data)
        out[#out + 1] = { kind = kind, offset = p, length = count, raw = s:sub(p + 1, p + count),
                          error = err, code = code, data = data }
        return count
    end
    -- The first whole AA 55 03 64 00 that starts in [from, before), or -1.
    local function command_start_at(from, before)
        local last = math.min(n, before + 4)
        if last - from < 5 then return -1 end
        local q = s:find(COMMAND_START, from + 1, true)
        if q and q - 1 + 5 <= last then return q - 1 end
        return -1
    end
    local function cut_by_next(at_offset, len)
        return "cut short: a new frame starts at offset " .. at_offset .. " (length field says "
            .. data_bytes(len) .. ")"
    end

    local function try_command(p)
        local avail = n - p
        if avail < 8 then
            return untrusted(p, "command", "cut short: " .. avail
                .. " bytes arrived, the length field is incomplete")
        end
        if at(p + 6) ~= 0 then
            return untrusted(p, "command", "length field " .. hex_byte(at(p + 6)) .. " "
                .. hex_byte(at(p + 7)) .. ": the high byte must be 00")
        end
        local len = at(p + 7)
        local total = 11 + len
        if avail < total then
            local q = command_start_at(p + 2, p + total)
            if q >= 0 then return untrusted(p, "command", cut_by_next(q - p, len)) end
            return untrusted(p, "command", "cut short: " .. avail .. " of " .. total
                .. " bytes arrived (length field says " .. data_bytes(len) .. ")")
        end
        local crc = 0xFFFF
        for i = 2, 7 do crc = crc_add(crc, at(p + i)) end
        if at(p + 10 + len) ~= 0xAF then
            local run = crc
            for d = 0, len - 1 do
                if at(p + 10 + d) == 0xAF
                    and crc_closed(run) == at(p + 8 + d) * 256 + at(p + 9 + d) then
                    return take(p, 11 + d, "command", "length field says " .. len
                        .. ", but the frame ends after " .. data_bytes(d)
                        .. " (CRC and end byte AF found there)", at(p + 5), s:sub(p + 9, p + 8 + d))
                end
                run = crc_add(run, at(p + 8 + d))
            end
            local q = command_start_at(p + 2, p + total)
            if q >= 0 then return untrusted(p, "command", cut_by_next(q - p, len)) end
            -- Data of more than 255 bytes with the length taken modulo 256.
            local long_total = total + 256
            if long_total <= MAX_COMMAND_FRAME
                and command_start_at(p + 2, p + math.min(avail, long_total) - 4) < 0
                and avail >= long_total and at(p + long_total - 1) == 0xAF then
                for d = len, len + 255 do run = crc_add(run, at(p + 8 + d)) end
                if crc_closed(run) == at(p + long_total - 3) * 256 + at(p + long_total - 2) then
                    return take(p, long_total, "command", "length field says " .. len .. ", but "
                        .. (len + 256) .. " data bytes follow: the field holds the count modulo 256",
                        at(p + 5), s:sub(p + 9, p + 8 + len + 256))
                end
            end
            return untrusted(p, "command", "missing end byte AF at offset " .. (10 + len)
                .. ": got " .. hex_byte(at(p + 10 + len)) .. " (length field says "
                .. data_bytes(len) .. ")")
        end
        for d = 0, len - 1 do crc = crc_add(crc, at(p + 8 + d)) end
        local expected = crc_closed(crc)
        local got = at(p + 8 + len) * 256 + at(p + 9 + len)
        local err = ""
        if got ~= expected then
            err = "bad CRC: got " .. hex_value(got, 4) .. ", expected " .. hex_value(expected, 4)
        end
        return take(p, total, "command", err, at(p + 5), s:sub(p + 9, p + 8 + len))
    end

    local function try_download(p)
        local len = at(p + 2)
        if len < 11 then
            return untrusted(p, "download", "download LEN " .. len
                .. " is below 11, the shortest download frame")
        end
        local avail = n - p
        if avail < len then
            return untrusted(p, "download", "cut short: " .. avail .. " of " .. len
                .. " bytes arrived")
        end
        local sum = 0
        for i = 0, len - 2 do sum = sum + at(p + i) end
        local expected = sum % 256
        local got = at(p + len - 1)
        local cmd = at(p + 7)
        local err = ""
        if got ~= expected then
            err = "bad sum: got " .. hex_byte(got) .. ", expected " .. hex_byte(expected)
        elseif cmd == 0x90 then
            if len ~= 29 then err = "file header LEN " .. len .. ", expected 29" end
        elseif cmd == 0x91 then
            local count = at(p + 9)
            if count > 128 then
                err = "block data length " .. count .. " is above 128"
            elseif len ~= count + 11 then
                err = "LEN " .. len .. " does not match data length " .. count
                    .. " (expected LEN " .. (count + 11) .. ")"
            end
        else
            err = "unknown download command " .. hex_byte(cmd)
        end
        return take(p, len, "download", err, cmd, s:sub(p + 9, p + len - 1))
    end

    local function try_frame(p)
        local avail = n - p
        -- No frame has AA 55 at offsets 2 to 5, so one there is the next frame's start.
        for k = 2, 5 do
            if k + 1 >= avail then break end
            if at(p + k) == 0xAA and at(p + k + 1) == 0x55 then
                close_open()
                return untrusted(p, "unknown", "cut short: a new frame starts at offset " .. k)
            end
        end
        if avail < 7 then
            close_open()
            local kind = "unknown"
            if avail >= 4 and at(p + 3) == TAG[1] then
                kind = "download"
            elseif avail >= 3 and at(p + 2) == COMMAND_CONST[1] then
                kind = "command"
            end
            return untrusted(p, kind, "cut short: " .. avail
                .. " bytes arrived, no frame is shorter than 11")
        end
        close_open()
        local tag_matches, first_tag_miss = 0, -1
        for i = 0, 3 do
            if at(p + 3 + i) == TAG[i + 1] then
                tag_matches = tag_matches + 1
            elseif first_tag_miss < 0 then
                first_tag_miss = i
            end
        end
        if tag_matches == 4 then return try_download(p) end
        local const_matches, first_const_miss = 0, -1
        for i = 0, 2 do
            if at(p + 2 + i) == COMMAND_CONST[i + 1] then
                const_matches = const_matches + 1
            elseif first_const_miss < 0 then
                first_const_miss = i
            end
        end
        if const_matches == 3 then return try_command(p) end
        if const_matches == 2 then
            local off = 2 + first_const_miss
            return untrusted(p, "command", "wrong constant at offset " .. off .. ": got "
                .. hex_byte(at(p + off)) .. ", expected "
                .. hex_byte(COMMAND_CONST[first_const_miss + 1]))
        end
        if tag_matches >= 2 then
            local off = 3 + first_tag_miss
            return untrusted(p, "download", "wrong tag byte at offset " .. off .. ": got "
                .. hex_byte(at(p + off)) .. ", expected " .. hex_byte(TAG[first_tag_miss + 1]))
        end
        local next_bytes = {}
        for i = 2, 6 do next_bytes[#next_bytes + 1] = hex_byte(at(p + i)) end
        return untrusted(p, "unknown", "AA 55 followed by " .. table.concat(next_bytes, " ")
            .. ": neither a command frame (03 64 00) nor a download frame (tag 11 22 33 44)")
    end

    local p = 0
    while p < n do
        if at(p) ~= 0xAA then
            local q = s:find("\170", p + 1, true)
            local nxt = q and q - 1 or n
            skip(p, nxt - p)
            p = nxt
        elseif p + 1 >= n or at(p + 1) ~= 0x55 then
            skip(p, 1)
            p = p + 1
        else
            p = p + try_frame(p)
        end
    end
    close_open()
    return out
end

local function frame_ok(fr)
    return (fr.error == nil or fr.error == "") and (fr.kind == "command" or fr.kind == "download")
end

local function kind_name(fr)
    if fr.kind == "command" then return "command frame" end
    if fr.kind == "download" then return "download frame" end
    return "frame"
end

-- A frame's words and what the tree shows of it.
local function describe_frame(fr)
    if fr.kind == "noise" then
        return { text = describe_bytes(fr.raw), kind = "other" }
    end
    if not frame_ok(fr) then
        return { text = "malformed " .. kind_name(fr) .. ": " .. fr.error, kind = "malformed",
                 error = fr.error }
    end
    if fr.kind == "download" then
        local kind = fr.code == 0x90 and "download-header" or "download-block"
        local d = { text = describe_download(fr.code, fr.data), kind = kind }
        if fr.code == 0x91 then d.block = fr.data:byte(1) end
        return d
    end
    local m = describe_command(fr.code, fr.data)
    local text = hex_byte(fr.code) .. " " .. m.text
    if m.problem ~= "" then text = text .. " (not valid: " .. m.problem .. ")" end
    return { text = text, kind = "command", line = m.line, cps = m.cps }
end

------------------------------------------------------------------------------------------
-- The dissector.

local EVENTS = { "打开串口", "关闭串口", "切换波特率", "设备断开", "无应答" }

local function parse_event(comment)
    if not comment then return nil end
    for _, name in ipairs(EVENTS) do
        if comment == name then return name, "" end
        if comment:sub(1, #name + 2) == name .. ": " then return name, comment:sub(#name + 3) end
    end
    return nil
end

-- The words of the frames in s, each with a subtree of its fields.
local function frames_meaning(s, tvb, base, tree)
    local parts = {}
    for _, fr in ipairs(decode(s)) do
        local d = describe_frame(fr)
        parts[#parts + 1] = d.text
        local range = tvb(base + fr.offset, math.max(1, math.min(fr.length, tvb:len() - base - fr.offset)))
        local sub = tree:add(ledbench, range, d.text)
        sub:add(f.kind, d.kind)
        if fr.code then sub:add(f.code, fr.code) end
        if fr.kind == "command" and fr.length >= 11 and fr.code then
            sub:add(f.crc_ok, not (fr.error or ""):find("^bad CRC"))
        elseif fr.kind == "download" and fr.length >= 11 and fr.code then
            sub:add(f.crc_ok, not (fr.error or ""):find("^bad sum"))
        end
        if d.line then sub:add(f.line, d.line) end
        if d.cps then sub:add(f.text, plain(d.cps)) end
        if d.block then sub:add(f.block, d.block) end
        if d.error then
            sub:add(f.error, d.error)
            sub:add_proto_expert_info(malformed_expert, d.text)
        end
    end
    return table.concat(parts, "; ")
end

-- A received chunk: the download's reply, or bytes that hold frames, or other bytes.
local function received_meaning(flags, s, tvb, base, tree)
    if #s == 0 then return "" end
    local silence = band(flags, SHORT_SILENCE) ~= 0 and " (judged by a short silence)" or ""
    if band(flags, DOWNLOAD_REPLY) ~= 0 then
        local code = s:byte(1)
        local text = describe_reply(code) .. silence
        local sub = tree:add(ledbench, tvb(base, 1), describe_reply(code))
        sub:add(f.kind, "reply")
        sub:add(f.reply, tvb(base, 1), code)
        if #s > 1 then
            local rest = describe_bytes(s:sub(2))
            text = text .. "; then " .. rest
            tree:add(ledbench, tvb(base + 1), rest):add(f.kind, "other")
        end
        return text
    end
    if s:find(START, 1, true) then
        return frames_meaning(s, tvb, base, tree) .. silence
    end
    local text = describe_bytes(s)
    tree:add(ledbench, tvb(base), text):add(f.kind, "other")
    return text .. silence
end

local function set_info(pinfo, text)
    if #text > INFO_MAX then -- cut where a character starts
        local cut = INFO_MAX + 1
        while cut > 1 and band(text:byte(cut), 0xC0) == 0x80 do cut = cut - 1 end
        text = text:sub(1, cut - 1)
    end
    pinfo.cols.info = text
end

function ledbench.dissector(tvb, pinfo, tree)
    local n = tvb:len()
    if n == 0 then return 0 end
    pinfo.cols.protocol = "LEDBENCH"
    local root = tree:add(ledbench, tvb())
    local first = tvb(0, 1):uint()
    local comment = packet_comment()
    comment = comment and comment.value
    local ours = band(first, 0xF8) == 0

    local flags, base, received
    if ours then
        local rec = root:add(f.record, tvb(0, 1))
        rec:add(f.received, tvb(0, 1))
        rec:add(f.download_reply, tvb(0, 1))
        rec:add(f.short_silence, tvb(0, 1))
        flags, base, received = first, 1, band(first, RECEIVED) ~= 0
        local event, text = nil, nil
        if n == 1 then event, text = parse_event(comment) end
        if event then
            root:add(f.event, event)
            root:add(f.meaning, text)
            root:append_text(": " .. event)
            set_info(pinfo, text)
            return n
        end
    else -- bytes of another tool's capture: all data, the direction from epb_flags
        flags, base, received = 0, 0, pinfo.p2p_dir == 1
    end

    local s = tvb:raw(base, n - base)
    root:add(f.dir, received and "received" or "sent")
    local text
    if received then
        text = received_meaning(flags, s, tvb, base, root)
    else
        text = n > base and frames_meaning(s, tvb, base, root) or ""
    end
    root:append_text(received and ", received: " or ", sent: ")
    root:append_text(text)
    root:add(f.meaning, text)
    set_info(pinfo, text)
    return n
end

DissectorTable.get("wtap_encap"):add(wtap_encaps.USER0, ledbench)
