/*
 * Downloads an archive over http or https, lays a tiled watermark over its video and writes the
 * result to a media file. run() drives it on the worker thread: it opens the input, then the
 * output, then one filter graph per video stream, and after that handles packet by packet. Video
 * goes through decoder, graph, encoder and muxer; other streams are copied, or left out when the
 * container cannot hold them. The three setup steps must keep that order, as each uses the streams
 * and codecs the one before has filled in. FFmpeg's blocking calls poll interrupted(), which ends
 * them on a stop or when the input falls silent.
 */
#include "overlaythread.h"

#include "mediaoutput.h"
#include "networkaccess.h"

#include <QDebug>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cstdio>

extern "C" {
#include <libavfilter/buffersink.h>
#include <libavfilter/buffersrc.h>
#include <libavutil/opt.h>
}

// %s takes the watermark's path. The image is cut to one frame, turned by 45 degrees on a
// transparent square as wide as its diagonal, repeated 100 times in a 10x10 sheet and laid at the
// top left corner of the video. A 300x400 image gives squares of 500 and a sheet of 5000x5000. The
// quotes around the rotate options keep the comma inside hypot() from being read as the end of the
// filter.
const char* const OverlayThread::filterDescription =
    "movie=%s[im]; [im]trim=end_frame=1, rotate='-45*PI/180:ow=hypot(iw,ih):oh=ow:c=none', "
    "loop=-1:1:0,tile=10x10,trim=end_frame=1[wm];[in][wm]overlay=0:0";

OverlayThread::OverlayThread(QObject* parent)
    : QThread(parent)
{
}

// The flag goes up before the wait, so that a read blocked on the network is ended through
// interrupted(); run() uses this object's members and has to return before they are destroyed.
OverlayThread::~OverlayThread()
{
    stopFlag = true;
    wait();
}

// FFmpeg calls this repeatedly while it waits for the network; a nonzero answer makes the blocked
// call return with an error.
int OverlayThread::interrupted(void* opaque)
{
    auto* self = static_cast<OverlayThread*>(opaque);
    return self->stopFlag.load() || self->inputStalled() ? 1 : 0;
}

// Takes the present byte count as the mark to compare with. While there is no I/O context the mark
// is -1, so the first look after one appears counts as progress.
void OverlayThread::restartStallClock()
{
    watchedBytes = watchedInput && watchedInput->pb ? watchedInput->pb->bytes_read : -1;
    quiet.start();
}

bool OverlayThread::inputStalled()
{
    // Once set, a stall stays set until openInput() clears it, so callers can still ask for the
    // cause after the aborted call has returned.
    if (stalled)
        return true;
    // A timeout of zero or less turns the watch off.
    if (stallTimeoutMs <= 0 || !quiet.isValid())
        return false;
    // Bytes that reached the input's buffer since the last look are data:
    // the wait starts again.
    const qint64 bytes = watchedInput && watchedInput->pb ? watchedInput->pb->bytes_read : -1;
    if (bytes != watchedBytes) {
        watchedBytes = bytes;
        quiet.start();
        return false;
    }
    if (quiet.elapsed() < stallTimeoutMs)
        return false;
    qDebug() << "the input brought no data for" << stallTimeoutMs << "ms";
    stalled = true;
    return true;
}

void OverlayThread::closeInput()
{
    // The watched pointer is cleared before the context is freed, so the interrupt callback cannot
    // reach a context that is being taken down.
    watchedInput = nullptr;
    streamCodecs.clear();
    inputContext.reset();
}

// Common clean-up for the ways out of run() once opening has been tried. It may follow
// closeOutput(), because closing a null output does nothing and returns 0; the result of the close
// is dropped here, so whoever needs it calls closeOutput() first.
void OverlayThread::release()
{
    filterContexts.clear();
    watchedInput = nullptr;
    streamCodecs.clear();
    inputContext.reset();
    closeOutput();
}

int OverlayThread::closeOutput()
{
    return mediaoutput::close(outputContext);
}

int OverlayThread::writePacket(AVPacket* packet)
{
    return mediaoutput::writePacket(outputContext.get(), packet);
}

bool OverlayThread::endedShortOfDuration() const
{
    // Only a body without a length can end early without an error: with a
    // length the HTTP layer tells the cut itself.
    if (!inputContext || !inputContext->pb || avio_size(inputContext->pb) > 0 || inputContext->duration <= 0)
        return false;
    const qint64 declaredMs = inputContext->duration / 1000;
    // The slack is a tenth of the duration but at least two seconds, since declared durations are
    // seldom exact. For 60000 ms it is 6000, so an end at 53000 counts as cut and one at 54000
    // does not; for 10000 ms it is 2000.
    const qint64 slackMs = std::max<qint64>(2000, declaredMs / 10);
    return lastEndMs + slackMs < declaredMs;
}

// Opens the address and a decoder for each video stream. On failure it returns a negative code and
// may leave the input half open; the next attempt or release() closes it.
int OverlayThread::openInput()
{
    closeInput(); // every attempt starts from a closed input
    // Allocated here rather than by avformat_open_input, because the interrupt callback has to be
    // in place before the connection is made.
    AVFormatContext* opening = avformat_alloc_context();
    if (!opening)
        return AVERROR(ENOMEM);
    // The interrupt callback also watches for a stall: a read waits no
    // longer for data than a transfer of the other modes, at any point.
    opening->interrupt_callback = AVIOInterruptCB{&OverlayThread::interrupted, this};
    watchedInput = opening;
    stalled = false;
    restartStallClock();
    AVDictionary* options = nullptr;
    av::setNetworkInputOptions(&options, networkaccess::caFile());
    int ret = avformat_open_input(&opening, url.toUtf8().constData(), nullptr, &options);
    av_dict_free(&options);
    if (ret < 0) {
        watchedInput = nullptr; // avformat_open_input has freed the context
        qDebug() << "Cannot open input file ret:" << ret;
        // An aborted call reports FFmpeg's own code for the interruption; the timeout code tells
        // run() that the server was silent and that another try is not wanted.
        return stalled ? AVERROR(ETIMEDOUT) : ret;
    }
    // Ownership passes to the member only now; until the open has succeeded FFmpeg frees the
    // context itself on failure.
    inputContext.reset(opening);
    ret = avformat_find_stream_info(inputContext.get(), nullptr);
    if (ret < 0) {
        qDebug() << "Cannot find stream information";
        return stalled ? AVERROR(ETIMEDOUT) : ret;
    }
    // One entry per input stream. An entry whose decoder stays null marks a stream to be copied,
    // which openOutput() relies on.
    streamCodecs.resize(inputContext->nb_streams);
    bool video = false;
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        AVStream* stream = inputContext->streams[i];
        const AVMediaType type = stream->codecpar->codec_type;
        if (type != AVMEDIA_TYPE_VIDEO)
            continue; // copied as it is: no decoder needed
        video = true;
        const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
        if (!codec) {
            qDebug() << "Failed to find decoder for stream #" << i;
            return AVERROR_DECODER_NOT_FOUND;
        }
        av::CodecContextPtr context(avcodec_alloc_context3(codec));
        if (!context) {
            qDebug() << "Failed to allocate the decoder context for stream #" << i;
            return AVERROR(ENOMEM);
        }
        ret = avcodec_parameters_to_context(context.get(), stream->codecpar);
        if (ret < 0) {
            qDebug() << "Failed to copy decoder parameters to input decoder context for stream #" << i;
            return ret;
        }
        // initFilter() hands this time base to the graph's source, so frame timestamps can pass
        // from the decoder without conversion.
        context->pkt_timebase = stream->time_base;
        // The encoder takes this rate over, and encodeWriteFrame() derives a missing packet
        // duration from it.
        context->framerate = av_guess_frame_rate(inputContext.get(), stream, nullptr);
        ret = avcodec_open2(context.get(), codec, nullptr);
        if (ret < 0) {
            qDebug() << "Failed to open decoder for stream #" << i;
            return ret;
        }
        streamCodecs[i].decoder = std::move(context);
    }
    if (!video) {
        qDebug() << "the input has no video stream";
        return AVERROR_STREAM_NOT_FOUND;
    }
    return 0;
}

int OverlayThread::openOutput()
{
    const QByteArray name = fileName.toUtf8();
    int ret = 0;
    outputContext = mediaoutput::create(name.constData(), &ret);
    if (!outputContext) {
        qDebug() << "Could not create output context";
        return AVERROR_UNKNOWN;
    }
    // Maps input stream numbers to output ones, with -1 for a stream left out. With video, G.711
    // and AAC going into an MP4 it becomes 0, -1, 1, so an input number must not be used directly
    // on the output.
    outputIndex.assign(inputContext->nb_streams, -1);
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        AVStream* in = inputContext->streams[i];
        AVCodecContext* decoder = streamCodecs[i].decoder.get();
        // Only an answer of 1 means the container takes the codec; 0 and the negative code for
        // "not known" both leave the stream out. Video is not asked about, as it is encoded anew.
        if (!decoder && avformat_query_codec(outputContext->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) != 1) {
            // G.711 and the like: the container takes no such stream. The
            // video is what the operator came for.
            qInfo().noquote() << QString("download: stream #%1 (%2) is left out: the file cannot hold it; the video "
                                         "is kept")
                                     .arg(i)
                                     .arg(avcodec_get_name(in->codecpar->codec_id));
            continue;
        }
        AVStream* out = avformat_new_stream(outputContext.get(), nullptr);
        if (!out) {
            qDebug() << "Failed allocating output stream";
            return AVERROR_UNKNOWN;
        }
        outputIndex[i] = out->index;
        if (!decoder) {
            ret = avcodec_parameters_copy(out->codecpar, in->codecpar);
            if (ret < 0) {
                qDebug() << "Copying parameters for stream #" << i << " failed";
                return ret;
            }
            out->codecpar->codec_tag = 0; // the output container picks its own
            // Only a wish: writing the header may settle on another time base, which is why
            // packets are later rescaled to the one found in the output stream.
            out->time_base = in->time_base;
            continue;
        }
        // The video is encoded again in the codec it came in, so a build of FFmpeg that decodes it
        // but has no encoder for it fails here.
        const AVCodec* codec = avcodec_find_encoder(decoder->codec_id);
        if (!codec) {
            qDebug() << "Necessary encoder not found";
            return AVERROR_INVALIDDATA;
        }
        av::CodecContextPtr encoder(avcodec_alloc_context3(codec));
        if (!encoder) {
            qDebug() << "Failed to allocate the encoder context";
            return AVERROR(ENOMEM);
        }
        encoder->width = decoder->width;
        encoder->height = decoder->height;
        encoder->sample_aspect_ratio = decoder->sample_aspect_ratio;
        // The encoder's first listed format is used, which may differ from the decoder's;
        // initFilter() makes the graph deliver it.
        encoder->pix_fmt = codec->pix_fmts ? codec->pix_fmts[0] : decoder->pix_fmt;
        // Frames keep the input stream's timestamps through the filters, so
        // the encoder counts in the same time base.
        encoder->time_base = in->time_base;
        encoder->framerate = decoder->framerate;
        // Containers such as MP4 keep the codec's parameter sets in their header and not in the
        // packets. The flag has an effect only if set before avcodec_open2.
        if (outputContext->oformat->flags & AVFMT_GLOBALHEADER)
            encoder->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
        ret = avcodec_open2(encoder.get(), codec, nullptr);
        if (ret < 0) {
            qDebug() << "Cannot open video encoder for stream #" << i;
            return ret;
        }
        // Copied after the opening, because the encoder's extradata does not exist before it.
        ret = avcodec_parameters_from_context(out->codecpar, encoder.get());
        if (ret < 0) {
            qDebug() << "Failed to copy encoder parameters to output stream #" << i;
            return ret;
        }
        out->time_base = encoder->time_base;
        streamCodecs[i].encoder = std::move(encoder);
    }
    av_dump_format(outputContext.get(), 0, name.constData(), 1);
    if (!(outputContext->oformat->flags & AVFMT_NOFILE)) {
        ret = avio_open(&outputContext->pb, name.constData(), AVIO_FLAG_WRITE);
        if (ret < 0) {
            qDebug() << "Could not open output file:" << fileName;
            return ret;
        }
    }
    // Comes after all streams are added and the file is open: the header describes the streams,
    // and none can be added later.
    ret = avformat_write_header(outputContext.get(), nullptr);
    if (ret < 0) {
        qDebug() << "Error occurred when opening output file";
        return ret;
    }
    return 0;
}

int OverlayThread::initFilters()
{
    filterContexts.clear();
    filterContexts.resize(inputContext->nb_streams);
    for (unsigned i = 0; i < inputContext->nb_streams; ++i) {
        // The entry keeps a null graph, by which run() knows to copy the packet instead of
        // decoding it.
        if (!streamCodecs[i].encoder)
            continue; // copied, no graph
        char description[512];
        const QByteArray path = watermarkPath.toUtf8();
        const int length = snprintf(description, sizeof(description), filterDescription, path.constData());
        // snprintf returns the length the whole text would have had, so 512 or more means it was
        // cut; 511 characters still fit beside the closing zero.
        if (length < 0 || size_t(length) >= sizeof(description)) {
            // A path cut short would open another file: refused.
            qDebug() << "watermark path too long for the filter description";
            return AVERROR(ENAMETOOLONG);
        }
        const int ret = initFilter(&filterContexts[i], streamCodecs[i].decoder.get(), streamCodecs[i].encoder.get(),
                                   description);
        if (ret != 0)
            return ret;
    }
    return 0;
}

// Builds source, described filters and sink into one graph. Each step runs only while ret shows no
// error, so success and failure alike reach the freeing of both lists at the end, and the entry is
// filled only for a graph that is ready to use.
int OverlayThread::initFilter(FilteringContext* entry, AVCodecContext* decoder, AVCodecContext* encoder,
                              const char* description)
{
    AVFilterInOut* outputs = avfilter_inout_alloc();
    AVFilterInOut* inputs = avfilter_inout_alloc();
    av::FilterGraphPtr graph(avfilter_graph_alloc());
    AVFilterContext* source = nullptr;
    AVFilterContext* sink = nullptr;
    int ret = 0;
    const AVFilter* bufferSource = avfilter_get_by_name("buffer");
    const AVFilter* bufferSink = avfilter_get_by_name("buffersink");
    if (!outputs || !inputs || !graph) {
        ret = AVERROR(ENOMEM);
    } else if (!bufferSource || !bufferSink) {
        qDebug() << "filtering source or sink element not found";
        ret = AVERROR_UNKNOWN;
    }
    if (ret == 0) {
        char args[512];
        // Describes the frames as the decoder delivers them; the time base has to be the one their
        // timestamps count in.
        snprintf(args, sizeof(args), "video_size=%dx%d:pix_fmt=%d:time_base=%d/%d:pixel_aspect=%d/%d", decoder->width,
                 decoder->height, decoder->pix_fmt, decoder->pkt_timebase.num, decoder->pkt_timebase.den,
                 decoder->sample_aspect_ratio.num, decoder->sample_aspect_ratio.den);
        ret = avfilter_graph_create_filter(&source, bufferSource, "in", args, nullptr, graph.get());
        if (ret < 0)
            qDebug() << "Cannot create buffer source";
    }
    if (ret >= 0) {
        ret = avfilter_graph_create_filter(&sink, bufferSink, "out", nullptr, nullptr, graph.get());
        if (ret < 0)
            qDebug() << "Cannot create buffer sink";
    }
    if (ret >= 0) {
        // Restricts the sink to the encoder's pixel format, so that the graph converts to it where
        // needed.
        ret = av_opt_set_bin(sink, "pix_fmts", reinterpret_cast<const uint8_t*>(&encoder->pix_fmt),
                             sizeof(encoder->pix_fmt), AV_OPT_SEARCH_CHILDREN);
        if (ret < 0)
            qDebug() << "Cannot set output pixel format";
    }
    if (ret >= 0) {
        // The names are seen from the outside of the description: the source's output feeds its
        // [in] label, and its unlabelled last output goes to the sink as "out". They are
        // duplicated because the lists free their names.
        outputs->name = av_strdup("in");
        outputs->filter_ctx = source;
        outputs->pad_idx = 0;
        outputs->next = nullptr;
        inputs->name = av_strdup("out");
        inputs->filter_ctx = sink;
        inputs->pad_idx = 0;
        inputs->next = nullptr;
        ret = outputs->name && inputs->name
                  ? avfilter_graph_parse_ptr(graph.get(), description, &inputs, &outputs, nullptr)
                  : AVERROR(ENOMEM);
        if (ret >= 0)
            ret = avfilter_graph_config(graph.get(), nullptr);
    }
    // Parsing takes both pointers by address and may leave entries in them; freeing a null list
    // does nothing.
    avfilter_inout_free(&inputs);
    avfilter_inout_free(&outputs);
    if (ret < 0)
        return ret;
    // Both filter contexts belong to the graph and are valid only as long as the entry keeps it.
    entry->sourceContext = source;
    entry->sinkContext = sink;
    entry->graph = std::move(graph);
    return 0;
}

// Pushes one decoded frame through the stream's graph and on to the encoder. A null frame tells
// the graph that the input has ended, which lets out what it still holds.
int OverlayThread::filterEncodeWriteFrame(AVFrame* frame, unsigned streamIndex)
{
    FilteringContext& entry = filterContexts[streamIndex];
    int ret = av_buffersrc_add_frame_flags(entry.sourceContext, frame, 0);
    if (ret < 0) {
        qDebug() << "Error while feeding the filtergraph";
        return ret;
    }
    // One frame in may give none or several out, so the sink is emptied until it asks for more
    // input or reports its end; both are success.
    for (;;) {
        av::FramePtr filtered(av_frame_alloc());
        if (!filtered)
            return AVERROR(ENOMEM);
        ret = av_buffersink_get_frame(entry.sinkContext, filtered.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            return ret;
        // Clears the picture type left by the decoder, as an encoder may take it for a demand and
        // repeat the source's key frame pattern.
        filtered->pict_type = AV_PICTURE_TYPE_NONE;
        ret = encodeWriteFrame(filtered.get(), streamIndex);
        if (ret < 0)
            return ret;
    }
}

// Encodes one frame and writes the packets that are ready; a null frame drains the encoder.
// Nothing coming out yet is success, since encoders may hold frames back.
int OverlayThread::encodeWriteFrame(AVFrame* frame, unsigned streamIndex)
{
    AVCodecContext* encoder = streamCodecs[streamIndex].encoder.get();
    int ret = avcodec_send_frame(encoder, frame);
    if (ret < 0 && ret != AVERROR_EOF)
        return ret;
    av::PacketPtr packet(av_packet_alloc());
    if (!packet)
        return AVERROR(ENOMEM);
    for (;;) {
        ret = avcodec_receive_packet(encoder, packet.get());
        if (ret == AVERROR(EAGAIN) || ret == AVERROR_EOF)
            return 0;
        if (ret < 0)
            return ret;
        packet->stream_index = outputIndex[streamIndex];
        // One frame's time: without it the container gives the last frame
        // no duration and players leave it out.
        if (packet->duration <= 0 && encoder->framerate.num > 0 && encoder->framerate.den > 0)
            packet->duration = av_rescale_q(1, av_inv_q(encoder->framerate), encoder->time_base);
        // At 25 frames a second and a time base of 1/1000 a packet without a duration was given
        // 40; for an output stream counting in 1/90000 this becomes 3600, and both timestamps are
        // scaled alike.
        av_packet_rescale_ts(packet.get(), encoder->time_base,
                             outputContext->streams[outputIndex[streamIndex]]->time_base);
        ret = writePacket(packet.get());
        if (ret < 0)
            return ret;
    }
}

int OverlayThread::flushEncoder(unsigned streamIndex)
{
    return encodeWriteFrame(nullptr, streamIndex);
}

void OverlayThread::run()
{
    resultCode = 0;
    stoppedEarly = false;
    const QUrl address(url);
    const QString scheme = address.scheme().toLower();
    // FFmpeg would also open local files and other protocols, so the scheme is checked before the
    // address reaches it.
    if (!address.isValid() || (scheme != "http" && scheme != "https")) {
        qDebug() << "refused input: only http and https archive addresses are read";
        resultCode = 1;
        return;
    }

    // Up to openAttempts tries, a pause between two; a stop ends the waiting.
    int ret = -1;
    for (int attempt = 0; attempt < openAttempts && !stopFlag; ++attempt) {
        if (attempt > 0) {
            QElapsedTimer waited;
            waited.start();
            // Waits in steps of 20 ms, so that a stop is noticed soon and the destructor is not
            // held up for the whole pause.
            while (!stopFlag && waited.elapsed() < openIntervalMs)
                QThread::msleep(20);
            if (stopFlag)
                break;
        }
        ret = openInput();
        openError = ret;
        // A server that keeps silent for the stall time is not asked again.
        if (ret >= 0 || ret == AVERROR_STREAM_NOT_FOUND || ret == AVERROR(ETIMEDOUT))
            break;
    }
    if (ret == AVERROR_STREAM_NOT_FOUND) {
        resultCode = ret; // an input without video is no archive
        release();
        return;
    }
    if (ret < 0) {
        qDebug() << "error open input url: ";
        // A stop before or between the attempts also ends here, as ret is still negative then;
        // this flag tells it from an address that could not be opened.
        stoppedEarly = stopFlag.load();
        resultCode = 1;
        release();
        return;
    }

    ret = openOutput();
    if (ret >= 0)
        ret = initFilters();
    if (ret < 0) {
        qDebug() << "error open output file or init filter: " << fileName << av::errorText(ret);
        resultCode = ret;
        // True as soon as avio_open has set pb, even when the header could not be written. It is
        // read before release(), which frees the context and closes the file ahead of its removal.
        const bool headerWritten = outputContext && outputContext->pb;
        release();
        if (headerWritten || QFileInfo::exists(fileName))
            QFile::remove(fileName); // nothing usable was written
        return;
    }

    if (inputContext->bit_rate > 0 && inputContext->duration > 0)
        expectedBytes = (inputContext->bit_rate / 8000) * (inputContext->duration / 1000);

    av::PacketPtr packet(av_packet_alloc());
    av::FramePtr frame(av_frame_alloc());
    // Read errors are kept apart from ret, which stands for failures in filtering, encoding and
    // writing. A broken connection therefore still lets the codecs be flushed, and is reported
    // only at the end.
    int readError = 0;
    bool inputEnded = false;
    ret = packet && frame ? 0 : AVERROR(ENOMEM);
    while (ret >= 0 && !stopFlag) {
        const int read = av_read_frame(inputContext.get(), packet.get());
        if (read < 0) {
            // The normal end, or a stop that cut a blocking read short, is
            // no failure; any other read error is.
            // FFmpeg's HTTP reader reports the end of a body without a
            // length as an input/output error: such a body ends when the
            // connection closes, and only its duration tells a cut.
            const bool lengthUnknown = avio_size(inputContext->pb) <= 0;
            const bool end = read == AVERROR_EOF || (read == AVERROR(EIO) && lengthUnknown);
            // The stall is asked first, because the aborted read returns a code that could pass
            // for another error or for an ordinary end.
            if (stalled && !stopFlag)
                readError = AVERROR(ETIMEDOUT);
            else if (!end && !stopFlag)
                readError = read;
            else if (!stopFlag && endedShortOfDuration()) {
                qDebug() << "the stream ended at" << lastEndMs << "ms of" << inputContext->duration / 1000;
                readError = AVERROR(EPIPE);
            }
            // Remembers that the input was read to its end, so a stop arriving during the flush
            // does not count as stopping early.
            inputEnded = end && !stalled && !stopFlag;
            qDebug() << "Error read frame";
            break;
        }
        // A packet served from data already buffered leaves the byte count as it was, so each
        // delivered packet restarts the wait explicitly.
        restartStallClock();
        const unsigned index = unsigned(packet->stream_index);
        if (index < inputContext->nb_streams && packet->pts != AV_NOPTS_VALUE) {
            const AVStream* stream = inputContext->streams[index];
            const qint64 start = stream->start_time != AV_NOPTS_VALUE ? stream->start_time : 0;
            // The stream's start is taken off, as timestamps need not begin at 0: with start 9000,
            // pts 99000, duration 3600 and a time base of 1/90000 the end is 1040 ms.
            const qint64 endMs = av_rescale_q(packet->pts - start + std::max<qint64>(packet->duration, 0),
                                              stream->time_base, AVRational{1, 1000});
            // The largest end is kept because pictures arrive in decoding order, where pts can
            // step back, and streams are interleaved.
            lastEndMs = std::max(lastEndMs, endMs);
        }
        emit stateChanged(fileName, 1);
        receivedBytes += packet->size;
        emit downloadProgress(receivedBytes, expectedBytes);
        if (index < filterContexts.size() && filterContexts[index].graph) {
            AVCodecContext* decoder = streamCodecs[index].decoder.get();
            // A packet the decoder refuses is logged and skipped; ret stays untouched, so one
            // damaged packet does not end the download.
            if (avcodec_send_packet(decoder, packet.get()) < 0) {
                qDebug() << "Decoding failed";
            } else {
                while (ret >= 0) {
                    const int got = avcodec_receive_frame(decoder, frame.get());
                    // Mostly the decoder asking for its next packet; other decoder errors also
                    // just end this inner loop.
                    if (got < 0)
                        break;
                    // The best-effort value also covers frames whose packets carried no pts.
                    frame->pts = frame->best_effort_timestamp;
                    ret = filterEncodeWriteFrame(frame.get(), index);
                    av_frame_unref(frame.get());
                }
            }
        } else if (index < outputIndex.size() && outputIndex[index] >= 0) {
            // Copied packets need the output's stream number and its time base, both of which may
            // differ from the input's.
            packet->stream_index = outputIndex[index];
            av_packet_rescale_ts(packet.get(), inputContext->streams[index]->time_base,
                                 outputContext->streams[outputIndex[index]]->time_base);
            ret = writePacket(packet.get());
        }
        av_packet_unref(packet.get());
    }

    // Flush decoders, filters and encoders, unless a write failed.
    for (unsigned i = 0; ret >= 0 && i < filterContexts.size(); ++i) {
        if (!filterContexts[i].graph)
            continue;
        AVCodecContext* decoder = streamCodecs[i].decoder.get();
        // A null packet starts the draining. The order is decoder, graph, encoder, as each stage
        // hands its last frames to the next and takes no more once it has been told of the end.
        avcodec_send_packet(decoder, nullptr);
        while (ret >= 0 && avcodec_receive_frame(decoder, frame.get()) >= 0) {
            frame->pts = frame->best_effort_timestamp;
            ret = filterEncodeWriteFrame(frame.get(), i);
            av_frame_unref(frame.get());
        }
        if (ret >= 0)
            ret = filterEncodeWriteFrame(nullptr, i);
        if (ret < 0) {
            qDebug() << "Flushing filter failed";
            break;
        }
        ret = flushEncoder(i);
        if (ret < 0)
            qDebug() << "Flushing encoder failed";
    }

    // Written after a stop or an error too: an MP4, for one, gets its index here and would not
    // play without it.
    const int trailer = av_write_trailer(outputContext.get());
    if (ret >= 0 && trailer < 0)
        ret = trailer;
    // Done only once every byte has reached the file.
    const int closed = closeOutput();
    if (ret >= 0 && closed < 0)
        ret = closed;
    // A write failure takes precedence over a read error, which is looked at only when the file
    // itself went well.
    if (ret >= 0 && readError < 0)
        ret = readError; // a connection cut halfway is no finished download
    release();
    // A stop counts as early only if the input had not already been read to its end.
    stoppedEarly = stopFlag.load() && !inputEnded;
    resultCode = ret < 0 ? ret : 0;
    if (ret < 0) {
        qDebug() << "Error occurred:" << av::errorText(ret);
        // Unlike a failed setup, a failure here leaves the file in place with what was received.
        emit stateChanged(fileName, 0);
    } else {
        emit downloadProgress(expectedBytes, expectedBytes);
    }
}
