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
