# camsim profile: one camera server of each of the maker's families and a Sony camera.
# Run: camsim --profile sim/example.profile
[server]
family = classic
address = 127.0.0.2
port = 8080
model = KX-R5i
cameras = 2
multi_camera = 1
audio = 1
# sound knobs (README.md): the tone sent, a paced talk upload, the sound-file slot size
# audio_tone = 440
# talk_paced = 1
# sound_file_limit = 160000

[server]
family = kx-r3
address = 127.0.0.3
port = 8080

[server]
family = kx-r6
address = 127.0.0.4
port = 8080
mpeg4 = 1
audio = 1

[server]
family = sony
address = 127.0.0.5
port = 8080

# The camera of the preset and view restriction tools (README.md, "The tools'
# camera"): a dome with a stored panorama; keys after the profile change it.
[server]
family = kx-r6
address = 127.0.0.6
port = 8080
setting_profile = dome
reboot_ms = 2000
# camera.1.panorama = none
# camera_info_ex = none
