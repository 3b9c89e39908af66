# A thin front to CMake. `make` builds the programs into build/bin; `make test` builds and runs every test.
BUILD ?= build
SANITIZE_BUILD ?= build-sanitize
JOBS ?= $(shell nproc)
PACKAGES = cmake g++ make libgtest-dev clang-format ffmpeg x264

.PHONY: all test sanitize format format-check deps clean demo fuzz bench

all: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCODEC_TESTS=OFF >/dev/null
	cmake --build $(BUILD) -j $(JOBS)

test: deps
	cmake -S . -B $(BUILD) -DCMAKE_BUILD_TYPE=Release -DCODEC_TESTS=ON >/dev/null
	cmake --build $(BUILD) -j $(JOBS)
	cd $(BUILD) && ctest --output-on-failure -j $(JOBS)

sanitize: deps
	cmake -S . -B $(SANITIZE_BUILD) -DCMAKE_BUILD_TYPE=Release -DCODEC_TESTS=ON -DCODEC_SANITIZE=ON >/dev/null
	cmake --build $(SANITIZE_BUILD) -j $(JOBS)
	cd $(SANITIZE_BUILD) && ctest --output-on-failure -j $(JOBS)

format:
	git ls-files '*.h' '*.cpp' | xargs -r clang-format -i

format-check:
	git ls-files '*.h' '*.cpp' | xargs -r clang-format --dry-run --Werror

deps:
	@sh tools/install-packages.sh $(PACKAGES)

clean:
	rm -rf $(BUILD) $(SANITIZE_BUILD)

# The first command of the README: builds, makes a short moving clip, encodes it with examples/avc.cfg, decodes it
# and says whether the decodes equal the reconstruction, and where the files are.
demo: all
	@$(CXX) -std=c++20 -O2 -I. examples/make_clip.cpp tests/support/clip_maker.cpp -o $(BUILD)/bin/make_clip
	@sh examples/demo.sh $(BUILD)

# The fuzzing tools of tests/fuzz, built with clang and libFuzzer in a folder of their own: `make fuzz SECONDS=60`
# gives the decoder target that long, the configuration readers a quarter of it and the round-trip search a half.
FUZZ_BUILD ?= build-fuzz
SECONDS ?= 60
FUZZ_JOBS ?= 4
fuzz:
	@sh tools/install-packages.sh $(PACKAGES) clang
	cmake -S tests/fuzz -B $(FUZZ_BUILD) -DCMAKE_CXX_COMPILER=clang++ >/dev/null
	cmake --build $(FUZZ_BUILD) -j $(FUZZ_JOBS)
	sh tests/fuzz/run.sh $(FUZZ_BUILD) $(SECONDS) $(FUZZ_JOBS)

# Speed and memory beside ffmpeg and x264, as ratios with their targets: `make bench` on a clip that make_clip makes,
# `make bench CLIP=video.mp4` on any video that ffmpeg reads.
CLIP ?=
bench: all
	@$(CXX) -std=c++20 -O2 -I. examples/make_clip.cpp tests/support/clip_maker.cpp -o $(BUILD)/bin/make_clip
	python3 tools/bench.py --programs $(BUILD)/bin $(if $(CLIP),--clip $(CLIP))
