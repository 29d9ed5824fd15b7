-- Two voice tracks (mono, stereo) from files, loop over the voice, both
-- plug-ins on each track (tuner first, then harmony).
local files = C.StringVector ()
files:push_back ("@QA@/audio/voice-mono.wav")
files:push_back ("@QA@/audio/voice-stereo.wav")
Editor:do_import (files, Editing.ImportDistinctFiles, Editing.ImportAsTrack, ARDOUR.SrcQuality.SrcBest,
	ARDOUR.MidiTrackNameSource.SMFTrackName, ARDOUR.MidiTempoMapDisposition.SMFTempoIgnore,
	Temporal.timepos_t (0), ARDOUR.PluginInfo (), ARDOUR.Track (), false)
local n = 0
local routes = Session:get_routes ()
for r in routes:iter () do
	if not r:to_track ():isnil () then
		n = n + 1
	end
end
return n
