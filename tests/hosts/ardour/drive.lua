-- Drives Ardour 7, 8 or 9 headless (ardourN-lua) as a user drives its editor: a session,
-- tracks, Kestrune inserted from the plug-in list, presets picked from the plug-in's list,
-- automation, export, save and reopen. ardour.sh puts a table K in front of this script:
--   K.mode      "render" | "presets" | "save" | "recall" | "two"
--   K.dir, K.name, K.rate   the session; K.out the folder for exported files
--   K.type      "LV2" or "VST3"; K.uri  the plug-in's id in Ardour
--   K.ramp      { from, to } for freq in Ardour's values (plain for LV2, 0..1 for VST3)
--   K.presets   { { label, uri }, ... }: all are looked up, preset number K.load is loaded
--   K.set       { [control number] = value } (save mode); K.preset { label, uri } (save mode)
--   K.seconds   the length to export
-- Ardour 7.3 corrupts its heap now and then while it exports (seen with its own plug-ins:
-- one in two ardour7-lua runs that export nine times crashes), so every run exports once,
-- as its last step. Each result is one line: "RESULT <what> <words...>"; "DONE" ends a run that reached its end,
-- so ardour.sh can read results even when Ardour crashes or hangs while it tears down.

local ptype = K.type == "VST3" and ARDOUR.PluginType.VST3 or ARDOUR.PluginType.LV2

local function say (...)
	print (table.concat ({ ... }, " "))
	io.stdout:flush ()
end

-- The export preset ardour.sh wrote into this HOME: 32-bit float WAV at the session rate.
local function export (name)
	local e = Session:simple_export ()
	assert (e:set_preset ("6b1f0d6e-5a1c-4c55-9d0e-4b6f6c2f9a01"), "no export preset")
	e:set_folder (K.out)
	e:set_name (name)
	e:set_range (0, math.floor (K.seconds * K.rate))
	assert (e:check_outputs (), "export outputs")
	say ("STEP exporting", name)
	assert (e:run_export (), "export failed")
	-- The export is named after the preset's file-name fields ("export.wav"); give it its own.
	assert (os.rename (K.out .. "/export.wav", K.out .. "/" .. name .. ".wav"))
	say ("RESULT exported", name)
end

-- "No route group": Ardour 7 and 8 take nil; Ardour 9 takes a shared pointer and dereferences
-- a nil one (a segmentation fault), so there it is an empty RouteGroup, which only Ardour 9's
-- bindings can construct.
local ok, group = pcall (ARDOUR.RouteGroup)
local no_group = ok and group or nil

-- Ardour connects a new track's outputs to the master bus a moment after creating it, from
-- another thread; a session saved before then is saved without those connections and
-- reopens silent (seen with Ardour 8.12). Wait for them, as a user sees the track routed.
local function new_track (name)
	local tl = Session:new_audio_track (2, 2, no_group, 1, name, ARDOUR.PresentationInfo.max_order, ARDOUR.TrackMode.Normal, true)
	local track = tl:front ()
	local out = track:output ()
	for _ = 1, 500 do
		if out:audio (0):connected () and out:audio (1):connected () then return track end
		ARDOUR.LuaAPI.usleep (10000)
	end
	error ("the new track's outputs are not connected after 5 s")
end

-- Kestrune from the plug-in list, as the plug-in selector shows it.
local function insert_kestrune (track)
	local p = ARDOUR.LuaAPI.new_plugin (Session, K.uri, ptype, "")
	assert (not p:isnil (), "Ardour cannot instantiate " .. K.uri)
	track:add_processor_by_index (p, 0, nil, true)
	return p, p:to_insert ():plugin (0)
end

-- The control inputs in Ardour's order: { index = parameter number, name = label }.
local function controls (plug)
	local list = {}
	for i = 0, plug:parameter_count () - 1 do
		if plug:parameter_is_input (i) and plug:parameter_is_control (i) then
			list[#list + 1] = { index = i, name = plug:parameter_label (i) }
		end
	end
	return list
end

local function report_values (what, proc, plug)
	local words = {}
	for n, c in ipairs (controls (plug)) do
		words[#words + 1] = string.format ("%s=%.6g", c.name, ARDOUR.LuaAPI.get_processor_param (proc, n - 1))
	end
	say ("RESULT values", what, table.concat (words, " "))
end

local function list_plugins ()
	for p in ARDOUR.LuaAPI.list_plugins ():iter () do
		if p.name:find ("Kestrune") then
			local n = 0
			for _ in p:get_presets (false):iter () do n = n + 1 end
			say ("RESULT found", p.type == ARDOUR.PluginType.VST3 and "VST3" or p.type == ARDOUR.PluginType.LV2 and "LV2" or "other",
			     n, p.unique_id, p.name)
		end
	end
end

local function automate_freq (proc, plug)
	local freq
	for n, c in ipairs (controls (plug)) do
		if c.name == "Freq" then freq = n - 1 end
	end
	assert (freq, "no Freq control")
	local al, cl = ARDOUR.LuaAPI.plugin_automation (proc, freq)
	assert (not al:isnil (), "no automation list for Freq")
	local control = proc:to_automatable ():automation_control (
		Evoral.Parameter (ARDOUR.AutomationType.PluginAutomation, 0, controls (plug)[freq + 1].index), false)
	local length = math.floor (K.seconds * K.rate)
	cl:add (Temporal.timepos_t (0), K.ramp[1], false, true)
	cl:add (Temporal.timepos_t (length), K.ramp[2], false, true)
	control:set_automation_state (ARDOUR.AutoState.Play)
end

if K.mode == "recall" then
	-- load_session: Ardour does not exit after this (a known fault); ardour.sh ends it after DONE.
	local s = load_session (K.dir, K.name)
	assert (s, "cannot reopen the session")
	for r in Session:get_tracks ():iter () do
		local proc = r:to_route ():nth_plugin (0)
		report_values (r:name (), proc, proc:to_insert ():plugin (0))
	end
	export ("recalled")
	say ("DONE")
	return
end

create_session (K.dir, K.name, K.rate)
-- The frames per cycle the engine runs plug-ins in: the reference renders use the same.
say ("RESULT block", Session:get_block_size ())
list_plugins ()

if K.mode == "render" then
	local proc, plug = insert_kestrune (new_track ("riser"))
	automate_freq (proc, plug)
	export ("riser")
elseif K.mode == "two" then
	-- Two instances with the same settings; the second track's polarity is inverted, so the
	-- mix is silent if, and only if, both instances make the same noise.
	insert_kestrune (new_track ("one"))
	local two = new_track ("two")
	insert_kestrune (two)
	two:phase_control ():set_phase_invert (0, true)
	two:phase_control ():set_phase_invert (1, true)
	export ("two")
elseif K.mode == "presets" then
	local proc, plug = insert_kestrune (new_track ("presets"))
	-- Every preset is looked up first, and the chosen one loaded and exported last: Ardour
	-- 7.3 now and then corrupts its heap while it exports, and the crash that follows must
	-- come after the export, where the tests know it for Ardour's.
	local chosen
	for n, p in ipairs (K.presets) do
		-- The preset as the plug-in's preset list offers it (VST3: found by its file's URI).
		-- (Ardour 9 answers nil for a preset it does not have, 7 a record that is not valid.)
		local record = p[2] ~= "" and plug:preset_by_uri (p[2]) or plug:preset_by_label (p[1])
		local valid = record ~= nil and record.valid
		say ("RESULT listed", n, valid and "yes" or "no", valid and record.label or p[1])
		if valid and n == K.load then
			chosen = record
		end
	end
	if chosen then
		say ("STEP loading", K.load, chosen.label)
		local loaded = plug:load_preset (chosen)
		say ("STEP loaded", K.load, tostring (loaded))
		report_values (K.load, proc, plug)
		-- Saved before the export, the session holds what the plug-in itself reports after the
		-- load: its state and the values its edit controller shows (ardour.sh reads them when a
		-- check fails).
		Session:save_state ("", false, false, false, false, false)
		export ("preset-" .. K.load)
	end
elseif K.mode == "save" then
	local proc, plug = insert_kestrune (new_track ("saved"))
	if K.preset then
		local record = K.preset[2] ~= "" and plug:preset_by_uri (K.preset[2]) or plug:preset_by_label (K.preset[1])
		say ("STEP loading", record.label)
		plug:load_preset (record)
		say ("STEP loaded")
	end
	for n, value in pairs (K.set or {}) do
		ARDOUR.LuaAPI.set_processor_param (proc, n, value)
	end
	report_values ("saved", proc, plug)
	Session:save_state ("", false, false, false, false, false)
	say ("RESULT saved")
	export ("saved")
end
say ("DONE")
