// The video exporter (see video.h): the formats, the FFmpeg output, and the constant-rate
// clock that turns the capture's frames and samples into video frames and audio frames.
//
// The output (av_output) owns the muxer, the two encoders, the reused picture frame, the
// resampler and the sample queue; it writes under a temporary name (platform/output_file.h)
// through an I/O context of its own on that file's descriptor, and only commit() renames
// the file into place. Every FFmpeg call's failure becomes one line of error; the first
// one stops the export, and the temporary file is removed. For the formats encoded in
// stretches (export/stretches.h) the video encoder only gives the stream its parameters;
// the stretches' encoders, opened the same way, make the packets.
#include "export/video.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/cpu.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
}

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <numeric>
#include <string>
#include <utility>
#include <vector>

#include "export/progress.h"
#include "export/stretches.h"
#include "platform/output_file.h"
#include "platform/textmode.h"

namespace exporter {

namespace {

using platform::FRAME_MS;
constexpr int CAPTURE_RATE = platform::SAMPLE_RATE;
// In lowest terms (3/125 s), as the encoders and containers have always been given it.
constexpr AVRational FRAME_TIME = {FRAME_MS / std::gcd(FRAME_MS, 1000),
                                   1000 / std::gcd(FRAME_MS, 1000)};

struct option {
  const char* name;
  std::string value;
};

// One format per extension: muxer, video encoder and its pixel layout, audio encoder.
struct format_spec {
  const char* ext;
  const char* muxer;
  std::vector<option> muxer_opts;
  int scale;  // the console look's default scale (the terminal's is 1)
  const char* video;
  AVPixelFormat pix;
  std::vector<option> video_opts;
  int thread_count;  // 0: the encoder's choice; 1 where the bytes must not depend on it
  // > 0: the video encoded in stretches of this many frames, each by an encoder of its
  // own (one thread each) on a thread of its own, as many at once as there are cores, 8
  // at most (export/stretches.h).
  int stretch;
  const char* audio;  // null: no sound
  std::vector<option> audio_opts;
  AVSampleFormat sample_fmt;
  int rate, bit_rate;
  // The first sound packet at time 0, the encoder's delay (Opus' pre-skip) declared in the
  // container (Matroska's CodecDelay) and counted back from there; MP4 takes it as a
  // packet before 0 instead, which its edit list cuts.
  bool audio_from_zero;
  bool merge_equal;  // one frame for a run of equal pictures, with the run's delay
};

// clang-format off
const format_spec FORMATS[] = {
    // The movie's time scale is the sound's rate, so the edit list that cuts the AAC
    // encoder's priming and padding says the music's length to the sample.
    {".mp4", "mp4", {{"movflags", "+faststart"}, {"movie_timescale", std::to_string(CAPTURE_RATE)}}, 2,
     "libx264", AV_PIX_FMT_YUV420P,
     {{"preset", "ultrafast"}, {"crf", "23"}}, 0, 250,
     "aac", {{"aac_coder", "fast"}}, AV_SAMPLE_FMT_FLTP, CAPTURE_RATE, 192000, false, false},
    {".webm", "webm", {}, 2, "libvpx-vp9", AV_PIX_FMT_YUV420P,
     {{"deadline", "realtime"}, {"cpu-used", "8"}, {"row-mt", "1"}, {"tile-columns", "2"},
      {"crf", "30"}, {"lag-in-frames", "0"}}, 0, 250,
     "libopus", {}, AV_SAMPLE_FMT_S16, 48000, 128000, true, false},
    // FFV1's slices are coded independently: the same bytes with any number of threads.
    // Scale 1 by default: FFV1 costs about 5 ms of CPU a frame at 640x400 (four times
    // that at 1280x800, which two cores cannot keep at three times real time).
    {".mkv", "matroska", {}, 1, "ffv1", AV_PIX_FMT_BGR0,
     {{"level", "3"}, {"slices", "16"}, {"slicecrc", "0"}}, 0, 0,
     "flac", {}, AV_SAMPLE_FMT_S16, CAPTURE_RATE, 0, true, false},
    // Scale 1 by default: the GIF encoder is single-threaded and its file four times the
    // size at scale 2; a browser scales the picture up as it likes.
    {".gif", "gif", {}, 1, "gif", AV_PIX_FMT_PAL8,
     {}, 1, 0,
     nullptr, {}, AV_SAMPLE_FMT_NONE, 0, 0, false, true},
};
// clang-format on

const format_spec* format_of(const std::string& path) {
  std::string ext = std::filesystem::path(path).extension().string();
  for (char& c : ext) c = char(std::tolower(static_cast<unsigned char>(c)));
  for (const format_spec& f : FORMATS)
    if (ext == f.ext) return &f;
  return nullptr;
}

std::string av_error(int code) {
  char buf[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(code, buf, sizeof buf);
  return buf;
}

// A new encoder of that name for a format, not yet opened.
AVCodecContext* new_encoder(const format_spec& f, const char* name, bool global_header,
                            std::string& error) {
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) {
    error = std::string("this FFmpeg has no ") + name + " encoder, needed for " + f.ext;
    return nullptr;
  }
  AVCodecContext* c = avcodec_alloc_context3(codec);
  if (!c) {
    error = "out of memory";
    return nullptr;
  }
  c->flags |= AV_CODEC_FLAG_BITEXACT;
  if (global_header) c->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  return c;
}

// The video encoder of a format, opened for a picture of width x height.
AVCodecContext* open_video_encoder(const format_spec& f, int width, int height, bool global_header,
                                   int threads, std::string& error) {
  AVCodecContext* c = new_encoder(f, f.video, global_header, error);
  if (!c) return nullptr;
  c->width = width;
  c->height = height;
  c->pix_fmt = f.pix;
  c->time_base = FRAME_TIME;
  c->framerate = {125, 3};
  c->sample_aspect_ratio = {1, 1};
  c->thread_count = threads;
  if (f.pix == AV_PIX_FMT_YUV420P) {
    c->color_range = AVCOL_RANGE_MPEG;
    c->colorspace = AVCOL_SPC_BT709;
    c->color_primaries = AVCOL_PRI_BT709;
    c->color_trc = AVCOL_TRC_BT709;
  } else if (f.pix == AV_PIX_FMT_BGR0) {
    c->colorspace = AVCOL_SPC_RGB;
  }
  AVDictionary* opts = nullptr;
  for (const option& o : f.video_opts) av_dict_set(&opts, o.name, o.value.c_str(), 0);
  if (f.stretch > 0) av_dict_set(&opts, "threads", "1", 0);  // the stretches are the threads
  const int r = avcodec_open2(c, c->codec, &opts);
  av_dict_free(&opts);
  if (r < 0) {
    error = std::string("cannot open the ") + f.video + " encoder: " + av_error(r);
    avcodec_free_context(&c);
  }
  return c;
}

// ---------------------------------------------------------------- the FFmpeg output

// The muxer's writes and seeks on the temporary file's descriptor, so that nothing but our
// own exclusive creation opens it for writing.
int fd_write(void* opaque, uint8_t* buf, int n) {
  const int fd = *static_cast<int*>(opaque);
  int done = 0;
  while (done < n) {
    const ssize_t w = ::write(fd, buf + done, size_t(n - done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return AVERROR(w < 0 ? errno : ENOSPC);
    done += int(w);
  }
  return n;
}

int64_t fd_seek(void* opaque, int64_t offset, int whence) {
  const int fd = *static_cast<int*>(opaque);
  if (whence & AVSEEK_SIZE) {
    struct stat st;
    return ::fstat(fd, &st) == 0 ? int64_t(st.st_size) : AVERROR(errno);
  }
  const off_t r = ::lseek(fd, off_t(offset), whence & ~AVSEEK_FORCE);
  return r < 0 ? AVERROR(errno) : int64_t(r);
}

class av_output {
 public:
  av_output(const format_spec& f, std::string path) : f_(f), path_(std::move(path)) {}
  ~av_output() {
    // A muxer holds packets until its trailer (the GIF's last frame): written on every path,
    // into the file about to be removed, so that they are freed.
    if (header_written_ && !trailer_written_) av_write_trailer(fmt_);
    if (fmt_ && fmt_->pb) {
      av_freep(&fmt_->pb->buffer);
      avio_context_free(&fmt_->pb);
    }
    avformat_free_context(fmt_);
    avcodec_free_context(&venc_);
    avcodec_free_context(&aenc_);
    av_frame_free(&vframe_);
    av_frame_free(&aframe_);
    av_packet_free(&pkt_);
    av_packet_free(&held_);
    swr_free(&swr_);
    if (fifo_) av_audio_fifo_free(fifo_);
  }  // then file_ removes the file unless it was put in place

  bool open(int width, int height) {
    if (!file_.create(path_, error_)) return false;
    fd_ = file_.fd();
    fmt_ = nullptr;
    // The temporary name is the muxer's too: an mp4's faststart reads the file back by it.
    if (avformat_alloc_output_context2(&fmt_, nullptr, f_.muxer, file_.temp().c_str()) < 0 || !fmt_)
      return fail(std::string("this FFmpeg cannot write ") + f_.muxer + " files");
    fmt_->flags |= AVFMT_FLAG_BITEXACT;
    av_dict_set(&fmt_->metadata, "title", "Varnolith", 0);
    pkt_ = av_packet_alloc();
    if (!open_video(width, height)) return false;
    if (f_.audio && !open_audio()) return false;
    constexpr int IO_BUFFER = 1 << 16;
    auto* buf = static_cast<unsigned char*>(av_malloc(IO_BUFFER));
    fmt_->pb =
        buf ? avio_alloc_context(buf, IO_BUFFER, 1, &fd_, nullptr, fd_write, fd_seek) : nullptr;
    if (!fmt_->pb) {
      av_free(buf);
      return fail("out of memory");
    }
    fmt_->flags |= AVFMT_FLAG_CUSTOM_IO;
    AVDictionary* opts = nullptr;
    for (const option& o : f_.muxer_opts) av_dict_set(&opts, o.name, o.value.c_str(), 0);
    const int h = avformat_write_header(fmt_, &opts);
    av_dict_free(&opts);
    if (h < 0) return fail("cannot write " + path_ + ": " + av_error(h));
    header_written_ = true;
    return true;
  }

  // One video frame at pts (in frames); the picture is converted again only when changed.
  bool video(const picture& pic, bool changed, int64_t pts) {
    if (stretches_) {
      packet_list ready;
      std::string e;
      return (stretches_->add(pic.cells(), pts, ready, e) || fail(e)) && write_video(ready);
    }
    if (changed || !filled_) {
      const int r = av_frame_make_writable(vframe_);
      if (r < 0) return fail("out of memory: " + av_error(r));
      fill(pic);
      filled_ = true;
    }
    vframe_->pts = pts;
    return send(venc_, vstream_, vframe_);
  }

  // Stereo 16-bit samples at 44.1 kHz, in capture order.
  bool audio(const int16_t* stereo, size_t n) {
    if (!aenc_) return true;
    const uint8_t* in[1] = {reinterpret_cast<const uint8_t*>(stereo)};
    return resample(in, int(n)) && drain_fifo(false);
  }

  // Flushes the encoders and writes the end of the file, on the disk. end_cs: the music's
  // length in centiseconds, where a merged format's last frame ends.
  bool finish(int64_t end_cs) {
    if (aenc_ && !(resample(nullptr, 0) && drain_fifo(true) && send(aenc_, astream_, nullptr)))
      return false;
    if (stretches_) {
      packet_list ready;
      std::string e;
      if (!(stretches_->finish(ready, e) || fail(e)) || !write_video(ready)) return false;
    }
    if (!send(venc_, vstream_, nullptr)) return false;
    if (f_.merge_equal && !end_merged(end_cs)) return false;
    trailer_written_ = true;
    int r = av_write_trailer(fmt_);
    if (r < 0) return fail("writing " + path_ + " failed: " + av_error(r));
    avio_flush(fmt_->pb);
    r = fmt_->pb->error;
    if (r < 0) return fail("writing " + path_ + " failed: " + av_error(r));
    std::string e;
    return file_.finish(e) || fail(e);
  }

  // The finished file under its name.
  bool commit() {
    std::string e;
    return platform::commit_together({&file_}, e) || fail(e);
  }

  const std::string& error() const { return error_; }

  // Video frames go to stretches of their own (format_spec::stretch), painted there; at
  // most 8 at once, as each VP9 encoder at 1280x800 holds about 110 MB.
  void use_stretches(look l, int scale) {
    const bool global = fmt_->oformat->flags & AVFMT_GLOBALHEADER;
    const int w = venc_->width, h = venc_->height;
    const format_spec& f = f_;
    stretches_ = std::make_unique<stretch_encoder>(
        [&f, w, h, global](std::string& e) { return open_video_encoder(f, w, h, global, 1, e); }, l,
        scale, f_.stretch, std::clamp(av_cpu_count(), 1, 8));
    // Each stretch's packets come at once, seconds after the sound of their time: the
    // muxer waits for them instead of writing the sound ahead.
    fmt_->max_interleave_delta = 0;
  }

 private:
  bool fail(const std::string& e) {
    if (error_.empty()) error_ = e;
    return false;
  }

  AVCodecContext* encoder(const char* name) {
    std::string e;
    AVCodecContext* c = new_encoder(f_, name, fmt_->oformat->flags & AVFMT_GLOBALHEADER, e);
    if (!c) fail(e);
    return c;
  }

  bool open_video(int width, int height) {
    std::string e;
    venc_ = open_video_encoder(f_, width, height, fmt_->oformat->flags & AVFMT_GLOBALHEADER,
                               f_.thread_count, e);
    if (!venc_) return fail(e);
    vstream_ = avformat_new_stream(fmt_, nullptr);
    avcodec_parameters_from_context(vstream_->codecpar, venc_);
    vstream_->time_base = FRAME_TIME;
    vstream_->avg_frame_rate = vstream_->r_frame_rate = {125, 3};
    vframe_ = av_frame_alloc();
    vframe_->format = f_.pix;
    vframe_->width = width;
    vframe_->height = height;
    if (av_frame_get_buffer(vframe_, 0) < 0) return fail("out of memory");
    return true;
  }

  bool open_audio() {
    aenc_ = encoder(f_.audio);
    if (!aenc_) return false;
    aenc_->sample_fmt = f_.sample_fmt;
    aenc_->sample_rate = f_.rate;
    aenc_->bit_rate = f_.bit_rate;
    aenc_->time_base = {1, f_.rate};
    aenc_->thread_count = 1;
    AVChannelLayout stereo = AV_CHANNEL_LAYOUT_STEREO;
    av_channel_layout_copy(&aenc_->ch_layout, &stereo);
    AVDictionary* opts = nullptr;
    for (const option& o : f_.audio_opts) av_dict_set(&opts, o.name, o.value.c_str(), 0);
    const int r = avcodec_open2(aenc_, aenc_->codec, &opts);
    av_dict_free(&opts);
    if (r < 0) return fail(std::string("cannot open the ") + f_.audio + " encoder: " + av_error(r));
    astream_ = avformat_new_stream(fmt_, nullptr);
    avcodec_parameters_from_context(astream_->codecpar, aenc_);
    astream_->time_base = aenc_->time_base;
    if (f_.audio_from_zero) lead_ = aenc_->initial_padding;
    frame_size_ = aenc_->frame_size > 0 ? aenc_->frame_size : 4096;
    if (swr_alloc_set_opts2(&swr_, &stereo, f_.sample_fmt, f_.rate, &stereo, AV_SAMPLE_FMT_S16,
                            CAPTURE_RATE, 0, nullptr) < 0 ||
        swr_init(swr_) < 0)
      return fail("cannot convert the music for " + std::string(f_.audio));
    fifo_ = av_audio_fifo_alloc(f_.sample_fmt, 2, frame_size_ * 4);
    aframe_ = av_frame_alloc();
    return fifo_ && aframe_ ? true : fail("out of memory");
  }

  void fill(const picture& pic) {
    AVFrame* f = vframe_;
    switch (f_.pix) {
      case AV_PIX_FMT_YUV420P:
        pic.to_yuv420(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2],
                      f->linesize[2]);
        break;
      case AV_PIX_FMT_BGR0:
        pic.to_bgr0(f->data[0], f->linesize[0]);
        break;
      default: {  // PAL8: the indices and the 16 colours; the rest of the palette unused
        pic.to_indices(f->data[0], f->linesize[0]);
        auto* pal = reinterpret_cast<uint32_t*>(f->data[1]);
        for (int i = 0; i < 256; ++i) pal[i] = 0;
        for (int i = 0; i < 16; ++i) {
          const platform::Rgb c = platform::VGA_PALETTE[i];
          pal[i] = 0xFF000000u | uint32_t(c.r) << 16 | uint32_t(c.g) << 8 | c.b;
        }
      }
    }
  }

  bool resample(const uint8_t** in, int n) {
    const int room = swr_get_out_samples(swr_, n);
    if (room <= 0) return true;
    uint8_t** out = nullptr;
    if (av_samples_alloc_array_and_samples(&out, nullptr, 2, room, f_.sample_fmt, 0) < 0)
      return fail("out of memory");
    const int got = swr_convert(swr_, out, room, in, n);
    const bool ok = got < 0
                        ? fail("cannot convert the music")
                        : av_audio_fifo_write(fifo_, reinterpret_cast<void**>(out), got) == got ||
                              fail("out of memory");
    av_freep(&out[0]);
    av_freep(&out);
    return ok;
  }

  // Encodes whole audio frames from the queue; at the end, the rest as a shorter frame.
  bool drain_fifo(bool last) {
    while (av_audio_fifo_size(fifo_) >= frame_size_ || (last && av_audio_fifo_size(fifo_) > 0)) {
      const int n = std::min(frame_size_, av_audio_fifo_size(fifo_));
      av_frame_unref(aframe_);
      aframe_->nb_samples = n;
      aframe_->format = f_.sample_fmt;
      aframe_->sample_rate = f_.rate;
      av_channel_layout_copy(&aframe_->ch_layout, &aenc_->ch_layout);
      if (av_frame_get_buffer(aframe_, 0) < 0) return fail("out of memory");
      av_audio_fifo_read(fifo_, reinterpret_cast<void**>(aframe_->data), n);
      aframe_->pts = samples_ + lead_;
      samples_ += n;
      if (!send(aenc_, astream_, aframe_)) return false;
    }
    return true;
  }

  // Sends a frame (null: the end) and writes every packet the encoder has ready.
  bool send(AVCodecContext* enc, AVStream* st, AVFrame* frame) {
    int r = avcodec_send_frame(enc, frame);
    if (r < 0) return fail("encoding failed: " + av_error(r));
    for (;;) {
      r = avcodec_receive_packet(enc, pkt_);
      if (r == AVERROR(EAGAIN) || r == AVERROR_EOF) return true;
      if (r < 0) return fail("encoding failed: " + av_error(r));
      av_packet_rescale_ts(pkt_, enc->time_base, st->time_base);
      pkt_->stream_index = st->index;
      if (f_.merge_equal && enc == venc_) {
        if (!hold(pkt_)) return false;
        continue;
      }
      r = av_interleaved_write_frame(fmt_, pkt_);
      if (r < 0) return fail("writing " + path_ + " failed: " + av_error(r));
    }
  }

  // Packets of the stretches, in the video's time base.
  bool write_video(packet_list& ready) {
    for (AVPacket* p : ready.packets) {
      av_packet_rescale_ts(p, FRAME_TIME, vstream_->time_base);
      p->stream_index = vstream_->index;
      const int r = av_interleaved_write_frame(fmt_, p);
      if (r < 0) return fail("writing " + path_ + " failed: " + av_error(r));
    }
    return true;
  }

  // A merged format's picture waits for the next one, so that the last can still be moved
  // (end_merged); its time base is the muxer's centiseconds.
  bool hold(AVPacket* p) {
    if (!held_ && !(held_ = av_packet_alloc())) return fail("out of memory");
    if (held_->size > 0 && !write_held()) return false;
    av_packet_move_ref(held_, p);
    return true;
  }

  bool write_held() {
    written_pts_ = held_->pts;
    const int r = av_interleaved_write_frame(fmt_, held_);
    return r >= 0 || fail("writing " + path_ + " failed: " + av_error(r));
  }

  // The last picture's delay runs to the end of the music and, as every other, lasts 2 cs
  // at least (browsers stretch shorter ones to 10): a last picture that comes later than
  // 2 cs before the end starts 2 cs before it, or, where that would leave the one before
  // it less than 2 cs, is left out (it would have shown for less than 2 cs).
  bool end_merged(int64_t end_cs) {
    if (held_ && held_->size > 0) {
      if (end_cs - held_->pts >= 2 || written_pts_ < 0) {
        if (!write_held()) return false;
      } else if (end_cs - 2 >= written_pts_ + 2) {
        held_->pts = held_->dts = end_cs - 2;
        if (!write_held()) return false;
      } else {
        av_packet_unref(held_);
      }
    }
    av_opt_set_int(fmt_->priv_data, "final_delay", std::max<int64_t>(end_cs - written_pts_, 1), 0);
    return true;
  }

  const format_spec& f_;
  std::string path_;
  platform::output_file file_;
  int fd_ = -1;  // the file's descriptor, for the I/O context
  std::string error_;
  AVFormatContext* fmt_ = nullptr;
  AVCodecContext *venc_ = nullptr, *aenc_ = nullptr;
  AVStream *vstream_ = nullptr, *astream_ = nullptr;
  AVFrame *vframe_ = nullptr, *aframe_ = nullptr;
  AVPacket *pkt_ = nullptr, *held_ = nullptr;
  SwrContext* swr_ = nullptr;
  AVAudioFifo* fifo_ = nullptr;
  std::unique_ptr<stretch_encoder> stretches_;
  int frame_size_ = 0;
  int64_t samples_ = 0, written_pts_ = -1;
  int lead_ = 0;  // sound samples before the first packet's time (audio_from_zero)
  bool header_written_ = false, trailer_written_ = false, filled_ = false;
};

// ---------------------------------------------------------------- the clock

// The length of the video to come, for the progress bar: the capture run once without
// encoding (a fraction of the encoding's time).
long frames_to_come(const demotext::capture_options& cap, int from_scene) {
  long start_ms = -1;
  demotext::capture_sink sink;
  sink.frame = [&](const platform::Cell*, const demotext::frame_record& r) {
    if (start_ms < 0 && r.scene >= from_scene) start_ms = r.ms;
  };
  const demotext::capture_summary s = demotext::run_capture(cap, sink);
  if (start_ms < 0) return 0;
  return long((s.end_ms - uint32_t(start_ms) + FRAME_MS - 1) / FRAME_MS);
}

}  // namespace

bool write_video(const demotext::capture_options& cap, const std::string& path,
                 const video_options& opt, video_result& result, std::string& error) {
  const format_spec* f = format_of(path);
  if (!f) {
    error = path + ": unknown video format (the name must end in .mp4, .webm, .mkv or .gif)";
    return false;
  }
  av_log_set_level(AV_LOG_QUIET);  // failures come back as one line of our own
  const int scale = opt.scale > 0 ? opt.scale : opt.picture_look == look::terminal ? 1 : f->scale;
  picture pic(opt.picture_look, scale);
  av_output out(*f, path);
  if (!out.open(pic.width(), pic.height())) {
    error = out.error();
    return false;
  }
  if (f->stretch > 0) out.use_stretches(opt.picture_look, scale);

  std::unique_ptr<progress_bar> bar;
  if (opt.progress)
    bar = std::make_unique<progress_bar>(frames_to_come(cap, opt.from_scene), FRAME_MS);

  // A failed write stops the run at once (capture_error), and the run says why.
  bool started = false, changed = false;
  uint32_t base_ms = 0;
  int64_t next = 0;           // the next video frame
  uint64_t music_frames = 0;  // stereo samples of the video's music
  auto emit = [&] {
    if ((!f->merge_equal || changed || next == 0) && !out.video(pic, changed, next))
      throw demotext::capture_error(out.error());
    changed = false;
    ++next;
    if (bar) bar->update(long(next));
  };
  demotext::capture_sink sink;
  sink.frame = [&](const platform::Cell* cells, const demotext::frame_record& r) {
    if (!started) {
      if (r.scene < opt.from_scene) return;
      started = true;
      base_ms = r.ms;
    }
    while (base_ms + uint64_t(next) * FRAME_MS < r.ms) emit();
    // Stretches paint their pictures on their own threads.
    changed = (f->stretch > 0 ? pic.keep(cells) : pic.paint(cells)) || changed;
  };
  // Before the first frame of the video every sample belongs to the scenes left out.
  sink.audio = [&](const int16_t* s, size_t n) {
    if (!started) return;
    music_frames += n;
    if (!out.audio(s, n)) throw demotext::capture_error(out.error());
  };
  result.capture = demotext::run_capture(cap, sink);
  if (!result.capture.failure.empty()) {
    error = result.capture.failure;
    return false;
  }
  if (!started) {
    error = path + ": the presentation ended before scene " + std::to_string(opt.from_scene);
    return false;
  }
  // At least the first frame, also when the program ended at once (no music).
  const int64_t total =
      std::max<int64_t>(1, (int64_t(result.capture.end_ms) - base_ms + FRAME_MS - 1) / FRAME_MS);
  try {
    while (next < total) emit();
  } catch (const demotext::capture_error& e) {
    error = e.what();
    return false;
  }
  if (bar) bar->clear();
  if (result.capture.music_failed) {  // a video of the start-up's error is no export
    error = "no music, so it stopped at scene 1";
    return false;
  }
  // The music's length rounded to a centisecond; without music, the video's.
  const int64_t end_cs = music_frames > 0
                             ? int64_t((music_frames * 100 + CAPTURE_RATE / 2) / CAPTURE_RATE)
                             : av_rescale_q(total, FRAME_TIME, {1, 100});
  if (!out.finish(end_cs) || !out.commit()) {
    error = out.error();
    return false;
  }
  result.frames = long(total);
  result.seconds = double(total) * FRAME_MS / 1000.0;
  std::error_code ec;
  result.bytes = std::filesystem::file_size(path, ec);
  return true;
}

}  // namespace exporter
