// mv_dump <file.m2v>: decodes an MPEG-1 or MPEG-2 video elementary stream
// with libavcodec and prints the motion vectors the decoder exports, one
// block per output picture (display order):
//
//   picture <n> <I|P|B> <vector count | -1 when the picture carries none>
//   <source> <dst_x> <dst_y> <w> <h> <motion_x> <motion_y> <motion_scale>
//
// source is -1 for a prediction from the past, 1 from the future; dst is the
// centre of the predicted block; motion_x / motion_scale is the vector in
// pels. Exit status 0 when the whole stream decoded without error.
#include <cstdio>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/motion_vector.h>
}

namespace {

int picture_number = 0;

char type_letter(AVPictureType type)
{
    switch (type) {
    case AV_PICTURE_TYPE_I: return 'I';
    case AV_PICTURE_TYPE_P: return 'P';
    case AV_PICTURE_TYPE_B: return 'B';
    default: return '?';
    }
}

void print_picture(const AVFrame* frame)
{
    const AVFrameSideData* side = av_frame_get_side_data(frame, AV_FRAME_DATA_MOTION_VECTORS);
    const long count = side ? long(side->size / sizeof(AVMotionVector)) : -1;
    std::printf("picture %d %c %ld\n", picture_number++, type_letter(frame->pict_type), count);
    if (!side) return;
    const auto* mv = reinterpret_cast<const AVMotionVector*>(side->data);
    for (long i = 0; i < count; ++i)
        std::printf("%d %d %d %d %d %d %d %d\n", mv[i].source, mv[i].dst_x, mv[i].dst_y, mv[i].w, mv[i].h,
                    mv[i].motion_x, mv[i].motion_y, mv[i].motion_scale);
}

// Sends one packet (null to drain) and prints every picture it releases;
// false on a decoding error.
bool decode(AVCodecContext* context, const AVPacket* packet, AVFrame* frame)
{
    if (avcodec_send_packet(context, packet) < 0) return false;
    for (;;) {
        const int status = avcodec_receive_frame(context, frame);
        if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return true;
        if (status < 0) return false;
        print_picture(frame);
        av_frame_unref(frame);
    }
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: mv_dump <file.m2v>\n");
        return 2;
    }
    av_log_set_level(AV_LOG_ERROR);
    AVFormatContext* format = nullptr;
    if (avformat_open_input(&format, argv[1], av_find_input_format("mpegvideo"), nullptr) < 0) {
        std::fprintf(stderr, "mv_dump: cannot open %s\n", argv[1]);
        return 2;
    }
    if (avformat_find_stream_info(format, nullptr) < 0 || format->nb_streams < 1) {
        std::fprintf(stderr, "mv_dump: no video stream in %s\n", argv[1]);
        avformat_close_input(&format);
        return 2;
    }
    const AVCodecParameters* parameters = format->streams[0]->codecpar;
    const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
    AVCodecContext* context = codec ? avcodec_alloc_context3(codec) : nullptr;
    AVDictionary* options = nullptr;
    av_dict_set(&options, "flags2", "+export_mvs", 0);
    av_dict_set(&options, "threads", "1", 0);
    av_dict_set(&options, "err_detect", "explode", 0);
    if (!context || avcodec_parameters_to_context(context, parameters) < 0 ||
        avcodec_open2(context, codec, &options) < 0) {
        std::fprintf(stderr, "mv_dump: cannot open the decoder\n");
        av_dict_free(&options);
        avcodec_free_context(&context);
        avformat_close_input(&format);
        return 2;
    }
    av_dict_free(&options);

    AVPacket* packet = av_packet_alloc();
    AVFrame* frame = av_frame_alloc();
    bool ok = packet && frame;
    while (ok && av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == 0) ok = decode(context, packet, frame);
        av_packet_unref(packet);
    }
    if (ok) ok = decode(context, nullptr, frame);

    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    if (!ok) std::fprintf(stderr, "mv_dump: decoding error in %s\n", argv[1]);
    return ok ? 0 : 1;
}
